#pragma once
// Where two versions of a long text start and stop differing, found a block
// of characters at a time: a key in a page of megabytes compares the whole
// text on either side of the change, char by char that cost milliseconds.

#include <QStringView>

namespace vorn {

// Number of leading characters that `a` and `b` share.
qsizetype commonPrefixLength(QStringView a, QStringView b);

// Number of trailing characters that `a` and `b` share, at most `limit`.
qsizetype commonSuffixLength(QStringView a, QStringView b, qsizetype limit);

} // namespace vorn
