// Network ports need a socket backend this platform does not have yet.
#include "network/Socket.h"

#include <cerrno>

namespace kivocom {

Stream::Stream() : setupErr_(ENOSYS)
{
}
Stream::~Stream()
{
    close();
}
bool Stream::ready(int &err) const
{
    err = setupErr_;
    return false;
}
Failure::Kind Stream::connect(const std::string &, uint16_t, int, int &err)
{
    err = ENOSYS;
    return Failure::System;
}
int Stream::wait(bool, bool, int)
{
    return 0;
}
bool Stream::waitWritable(int)
{
    return false;
}
long Stream::receive(uint8_t *, size_t)
{
    return -2;
}
long Stream::sendSome(const uint8_t *, size_t)
{
    return -1;
}
void Stream::wake()
{
}
void Stream::close()
{
}

} // namespace kivocom
