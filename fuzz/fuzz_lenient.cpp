// The lenient conversion on any text, against a plain reading of its rules
// in 64-bit arithmetic.
#include "Lenient.h"

#include <QString>
#include <cstdlib>

namespace {

int32_t reference(const QString &t)
{
    int i = 0;
    const int n = int(t.size());
    while (i < n && t[i] == u' ')
        ++i;
    auto at = [&](int k) { return k < n ? t[k].unicode() : char16_t(0); };
    uint64_t v = 0;
    int digits = 0;
    bool neg = false;
    if (at(i) == u'$' || at(i) == u'x' || at(i) == u'X'
        || (at(i) == u'0' && (at(i + 1) == u'x' || at(i + 1) == u'X'))) {
        i += at(i) == u'0' ? 2 : 1;
        while (i < n && QString("0123456789abcdefABCDEF").contains(t[i]) && v <= 268435455) {
            v = v * 16 + uint64_t(QString(t[i]).toInt(nullptr, 16));
            ++i, ++digits;
        }
    } else {
        if (at(i) == u'+' || at(i) == u'-')
            neg = at(i++) == u'-';
        while (i < n && t[i] >= u'0' && t[i] <= u'9' && v <= 214748364) {
            v = v * 10 + uint64_t(t[i].unicode() - u'0');
            ++i, ++digits;
        }
    }
    uint32_t r = uint32_t(v);
    if (i == n && digits && neg)
        r = 0u - r;
    return int32_t(r);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString t = QString::fromLatin1(reinterpret_cast<const char *>(data), qsizetype(size));
    if (kivo::lenientToInt(t) != reference(t))
        std::abort();
    return 0;
}
