/*
 * Reads PNG files for checks, either decoded in full to RGBA or just the colour type from the
 * header bytes.
 */
#include "support/PNGFile.h"

#include <png.h>

#include <fstream>

bool ReadPNGFileRGBA(const std::string& Path, TRGBAPicture& Out, std::string* Message) {
    png_image Img{};
    Img.version = PNG_IMAGE_VERSION;
    Out = TRGBAPicture{};
    if (!png_image_begin_read_from_file(&Img, Path.c_str())) {
        if (Message) *Message = Img.message;
        return false;
    }
    Img.format = PNG_FORMAT_RGBA;
    Out.W = int(Img.width);
    Out.H = int(Img.height);
    Out.Px.assign(PNG_IMAGE_SIZE(Img), 0);
    const bool Ok = png_image_finish_read(&Img, nullptr, Out.Px.data(), 0, nullptr) != 0;
    if (!Ok && Message) *Message = Img.message;
    png_image_free(&Img);
    return Ok;
}

int PNGColourType(const std::string& Path) {
    std::ifstream F(Path, std::ios::binary);
    // The signature takes 8 bytes, the chunk length and type 8, width and height 8 and the bit
    // depth 1, so the colour type is at index 25.
    char Head[26] = {};
    F.read(Head, sizeof Head);
    return F ? Head[25] : -1;
}
