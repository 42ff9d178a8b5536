// Defaults of the renderer creation options.
#include "kpAPI.h"

kpRenderCreateOptions::kpRenderCreateOptions()
    : resourcePath(nullptr),
      backend(kpRenderBackendDefault),
      hardwareDecoding(false),
      reserved0{},
      offscreen(true),
      reserved1{},
      sharedContext(nullptr) {}
