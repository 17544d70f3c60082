// Start-up of the IO unit: the process-wide state that every IO component relies on.
#include "io/ImageIO.h"

#include <mutex>

#include "gif/GIFLZW.h"
#include "image/IEGlobalSettings.h"

void IEInitialize_imageio() {
    static std::once_flag Once;
    std::call_once(Once, [] {
        // Every GIF load decodes its rasters through this hook unless its parameters name another.
        IEGlobalSettings().DefGIF_LZWDECOMPFUNC = GIFLZWDecompress;

        // The format registry (ImageIO.cpp), built here before the first component is created.
        IEFileFormats();
    });
}
