// The Direct3D workers (Windows only). Declared apart from their Direct3D
// definitions so that nothing else sees a Windows header.
#pragma once

#include <memory>

#include "agent/screenshot/screenshot_helper.h"

namespace zym {

std::unique_ptr<CScreenShotHelperD3D::D3DWorker> MakeD3D9Worker(void* device, CScreenShotHelperD3D& helper);
std::unique_ptr<CScreenShotHelperD3D::D3DWorker> MakeD3D11Worker(void* device, CScreenShotHelperD3D& helper);

}  // namespace zym
