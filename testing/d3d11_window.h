// A game's Direct3D 11 set-up for the programs that draw under Wine (the
// simulated game, the screenshot benchmark): a window, a device with a
// swap chain of the window's size, a view of its back buffer, and the
// pixel shaders of one source, each drawn as a full-screen triangle.
// Windows only; needs a display.
#pragma once

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <d3d11.h>
#include <dxgi.h>
#include <windows.h>

#include <initializer_list>
#include <vector>

namespace zym::testing {

// The vertex shader every full-screen draw uses; sources name it "vs".
extern const char kFullScreenVertexShader[];

struct D3D11Window {
  HWND window = nullptr;
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  IDXGISwapChain* swapChain = nullptr;
  ID3D11RenderTargetView* view = nullptr;
  ID3D11VertexShader* vs = nullptr;
  std::vector<ID3D11PixelShader*> pixelShaders;
  unsigned width = 0, height = 0;

  D3D11Window() = default;
  ~D3D11Window();
  D3D11Window(const D3D11Window&) = delete;
  D3D11Window& operator=(const D3D11Window&) = delete;

  // Null when all is made, else why not. `shaders` holds the vertex shader
  // "vs" and the named pixel shaders (shader model 4), compiled in order.
  const char* Make(unsigned width, unsigned height, const char* shaders, std::initializer_list<const char*> pixelNames);
  // The pixel shader `index` over the viewport (whole window by default).
  void Draw(size_t index, const D3D11_VIEWPORT* viewport = nullptr);
};

}  // namespace zym::testing
#endif
