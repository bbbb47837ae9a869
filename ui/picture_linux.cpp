// Linux twin of the picture loader: the native build has no image codecs (nothing GUI runs natively).
#include "ui/picture.h"

namespace kovalix::ui {

bool LoadPictureFile(const std::string&, TBitmap32& Out) {
    Out.SetSize(0, 0);
    return false;
}

}  // namespace kovalix::ui
