// Systems without POSIX pipes: there is nothing to wake.
#include "platform/WakePipe.h"

#include <cerrno>

namespace kivocom {

int WakePipe::open()
{
    return ENOSYS;
}

void WakePipe::close()
{
}

void WakePipe::wake()
{
}

void WakePipe::drain()
{
}

} // namespace kivocom
