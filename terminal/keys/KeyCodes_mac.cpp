// macOS: Qt swaps Control and Command, and Option types.
#include "keys/KeyCodes.h"

namespace kivo {

KeyConvention platformKeys()
{
    return kMacKeys;
}

} // namespace kivo
