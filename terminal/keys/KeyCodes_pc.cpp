// Windows and X11: Qt's Control is the Control key, Alt opens menus.
#include "keys/KeyCodes.h"

namespace kivo {

KeyConvention platformKeys()
{
    return kPcKeys;
}

} // namespace kivo
