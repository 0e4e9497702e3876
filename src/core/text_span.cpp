#include "text_span.h"

#include <algorithm>
#include <cstring>

namespace vorn {

namespace {

// Long enough for memcmp's speed to tell, short enough that the block with
// the difference costs little to walk.
constexpr qsizetype kBlock = 512;

} // namespace

qsizetype commonPrefixLength(QStringView a, QStringView b)
{
    const qsizetype shorter = std::min(a.size(), b.size());
    const QChar* x = a.data();
    const QChar* y = b.data();
    if (x == y)
        return shorter;
    qsizetype n = 0;
    while (n + kBlock <= shorter && std::memcmp(x + n, y + n, kBlock * sizeof(QChar)) == 0)
        n += kBlock;
    while (n < shorter && x[n] == y[n])
        ++n;
    return n;
}

qsizetype commonSuffixLength(QStringView a, QStringView b, qsizetype limit)
{
    const qsizetype most = std::min({a.size(), b.size(), std::max<qsizetype>(limit, 0)});
    const QChar* x = a.data() + a.size();
    const QChar* y = b.data() + b.size();
    if (x == y)
        return most;
    qsizetype n = 0;
    while (n + kBlock <= most && std::memcmp(x - n - kBlock, y - n - kBlock, kBlock * sizeof(QChar)) == 0)
        n += kBlock;
    while (n < most && x[-n - 1] == y[-n - 1])
        ++n;
    return n;
}

} // namespace vorn
