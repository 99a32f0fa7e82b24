/*
 * Builds a borderless window with a Direct3D 11 device and draws pixel shaders over it without
 * vertex buffers. Make creates the objects in order of dependence and stops at the first failure
 * with a reason; the destructor releases whatever exists by then. Draw needs a Make that returned
 * null, and its index follows the order of the names given to Make.
 */
#include "testing/d3d11_window.h"

#if defined(_WIN32)
#include <d3dcompiler.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace zym::testing {

// Three vertex numbers become one triangle that covers the whole target: id 0 gives (-1, 1), id 1
// gives (3, 1) and id 2 gives (-1, -3). The parts outside -1 to 1 are clipped, and the clockwise
// order keeps the default culling from dropping it.
const char kFullScreenVertexShader[] = R"(
float4 vs(uint id : SV_VertexID) : SV_Position {
  float2 p = float2((id << 1) & 2, id & 2);
  return float4(p * float2(2, -2) + float2(-1, 1), 0.5, 1);
}
)";

namespace {

// The caller owns the returned code and must release it; null means failure. The compiler can hand
// back messages on success too, so they are released in both cases but printed only on failure.
ID3DBlob* Compile(const std::string& source, const char* entry, const char* target) {
  ID3DBlob* code = nullptr;
  ID3DBlob* errors = nullptr;
  const HRESULT hr =
      D3DCompile(source.data(), source.size(), "shaders", nullptr, nullptr, entry, target, 0, 0, &code, &errors);
  if (errors != nullptr) {
    if (FAILED(hr)) std::fprintf(stderr, "%s\n", static_cast<const char*>(errors->GetBufferPointer()));
    errors->Release();
  }
  return SUCCEEDED(hr) ? code : nullptr;
}

}  // namespace

D3D11Window::~D3D11Window() {
  for (ID3D11PixelShader* ps : pixelShaders)
    if (ps != nullptr) ps->Release();
  // Any of these can be null after a Make that stopped early. The device goes after the objects
  // made from it, and the window last because the swap chain presents to it.
  for (IUnknown* o : {static_cast<IUnknown*>(vs), static_cast<IUnknown*>(view), static_cast<IUnknown*>(swapChain),
                      static_cast<IUnknown*>(context), static_cast<IUnknown*>(device)})
    if (o != nullptr) o->Release();
  if (window != nullptr) DestroyWindow(window);
}

// Call it once per object: it overwrites the pointers without releasing earlier ones.
const char* D3D11Window::Make(unsigned w, unsigned h, const char* shaders,
                              std::initializer_list<const char*> pixelNames) {
  width = w;
  height = h;
  window = CreateWindowExA(0, "STATIC", "zym", WS_POPUP, 0, 0, int(w), int(h), nullptr, nullptr, nullptr, nullptr);
  if (window == nullptr) return "no window";
  DXGI_SWAP_CHAIN_DESC sd{};
  sd.BufferDesc.Width = w;
  sd.BufferDesc.Height = h;
  sd.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  sd.SampleDesc.Count = 1;
  sd.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  sd.BufferCount = 1;
  sd.OutputWindow = window;
  sd.Windowed = TRUE;
  sd.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
  const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
  if (FAILED(D3D11CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1,
                                           D3D11_SDK_VERSION, &sd, &swapChain, &device, nullptr, &context)))
    return "no Direct3D 11 device (no display?)";
  ID3D11Texture2D* back = nullptr;
  if (FAILED(swapChain->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&back))))
    return "no back buffer";
  const HRESULT hr = device->CreateRenderTargetView(back, nullptr, &view);
  // The view keeps its own reference to the back buffer, so this one can go at once, whether or
  // not the view was made.
  back->Release();
  if (FAILED(hr)) return "no render target view";
  // One source holds all the entry points and is compiled again for each of them.
  const std::string source = std::string(kFullScreenVertexShader) + shaders;
  ID3DBlob* code = Compile(source, "vs", "vs_4_0");
  if (code == nullptr) return "the vertex shader does not compile";
  device->CreateVertexShader(code->GetBufferPointer(), code->GetBufferSize(), nullptr, &vs);
  code->Release();
  for (const char* name : pixelNames) {
    code = Compile(source, name, "ps_4_0");
    if (code == nullptr) return "a pixel shader does not compile";
    ID3D11PixelShader* ps = nullptr;
    device->CreatePixelShader(code->GetBufferPointer(), code->GetBufferSize(), nullptr, &ps);
    code->Release();
    if (ps == nullptr) return "no pixel shader";
    pixelShaders.push_back(ps);
  }
  return vs != nullptr ? nullptr : "no vertex shader";
}

void D3D11Window::Draw(size_t index, const D3D11_VIEWPORT* viewport) {
  // The whole-window viewport has its origin at the top left and the full depth range from 0 to 1.
  const D3D11_VIEWPORT whole{0, 0, float(width), float(height), 0, 1};
  context->OMSetRenderTargets(1, &view, nullptr);
  context->RSSetViewports(1, viewport != nullptr ? viewport : &whole);
  context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  // The vertex shader works from the vertex number alone, so there is no input to describe.
  context->IASetInputLayout(nullptr);
  context->VSSetShader(vs, nullptr, 0);
  context->PSSetShader(pixelShaders[index], nullptr, 0);
  context->Draw(3, 0);
}

}  // namespace zym::testing
#endif
