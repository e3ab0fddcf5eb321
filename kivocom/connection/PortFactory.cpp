#include "connection/PortFactory.h"

#include "core/DeviceIdentity.h"
#include "device/DevicePort.h"
#include "loopback/LoopbackPort.h"
#include "network/NetworkPort.h"
#include "platform/System.h"

#include <QFileInfo>

namespace kivocom {
namespace {

// Starts connecting in the port's own thread; null with why when the
// address is not well formed.
std::unique_ptr<NetworkPort> startNetwork(const PortTarget &t, const LineMode &mode, const Timing &timing, Failure &why)
{
    const std::string name = t.device.toStdString();
    if (!t.addressWrong.empty()) {
        why = failure(Failure::BadAddress, name, 0, t.addressWrong);
        return nullptr;
    }
    auto net = std::make_unique<NetworkPort>(t.address, name, timing);
    net->start(mode);
    return net;
}

class RealMachine : public Machine {
public:
    // By this process's environment, the ports listed now and this system's naming.
    PortTarget map(int com) override
    {
        if (com < 1)
            return {};
        return mapCom(com, qgetenv(settingName(com).c_str()), machinePorts(), comNaming());
    }
    QString whereNow(const PortTarget &t) override
    {
        // A server counts as the same by its address.
        if (t.kind == PortTarget::Network)
            return t.device;
        return returns_.whereNow(t, t.info.serial.isEmpty() ? QList<PortEntry>() : machinePorts(), markOf(t.device));
    }
    std::unique_ptr<Port> open(const PortTarget &t, const LineMode &mode, const Timing &timing, Failure &why) override
    {
        std::unique_ptr<Port> port = makePort(t, mode, timing, why);
        if (port && t.kind == PortTarget::Device)
            returns_.opened(markOf(t.device));
        return port;
    }
    std::unique_ptr<Port> reconnect(const PortTarget &t, const LineMode &mode, const Timing &timing) override
    {
        Failure why;
        return startNetwork(t, mode, timing, why);
    }
    QString portList() override { return kivocom::portList(machinePorts()); }
    QString describe(int com) override
    {
        const PortTarget t = map(com);
        // Windows names like COM3 are no paths; the list is what says they are there.
        const bool present = t.kind == PortTarget::Network || !t.info.path.isEmpty() || QFileInfo::exists(t.device);
        return describeCom(com, t, present);
    }

private:
    ReturnWatch returns_;
};

} // namespace

Machine &realMachine()
{
    static RealMachine m;
    return m;
}

std::unique_ptr<Port> makePort(const PortTarget &t, const LineMode &mode, const Timing &timing, Failure &why)
{
    why = {};
    switch (t.kind) {
    case PortTarget::Loopback:
        return std::make_unique<LoopbackPort>();
    case PortTarget::Network:
        // Connecting takes a lookup, a round trip or a time-out: the port
        // says when it got there.
        return startNetwork(t, mode, timing, why);
    case PortTarget::Device: {
        auto dev = std::make_unique<DevicePort>(timing);
        why = dev->open(t.device, mode);
        if (why)
            return nullptr;
        return dev;
    }
    case PortTarget::None:
        break;
    }
    why = failure(Failure::NoDevice, comName(t.com));
    return nullptr;
}

} // namespace kivocom
