#pragma once
// The line diff that the sync conflict dialog shows between the local and the
// remote text of a page, and its coloured HTML. Display only: merges and
// content patches use text_diff.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace vorn {

struct LineDiffOp {
    enum class Kind { Same, Add, Del };
    Kind kind = Kind::Same;
    QString text;
    friend bool operator==(const LineDiffOp&, const LineDiffOp&) = default;
};

// Largest (lines + 1) x (lines + 1) table the exact walk fills.
inline constexpr qint64 kConflictDiffCellLimit = 200'000;
// Past this many added and deleted lines in the differing middle of two large
// texts, that middle is shown as deleted and then added as a whole.
inline constexpr int kConflictDiffMaxEdits = 1'000;

// A text cut at every line feed; no lines for an empty text.
QStringList conflict_split_lines(const QString& text);

// The operations in text order. Within the cell limit: the longest common
// subsequence of the whole line table, equal last lines paired, deletions
// before additions in each stretch of changes. Above it the common leading and
// trailing lines stay unchanged and the middle is diffed by the table when it
// fits, else by the shortest edit script (time growing with the differences),
// else coarsely.
std::vector<LineDiffOp> conflict_line_diff(const QString& oldText, const QString& newText);

// "&", "<", ">", '"' and "'" as entities, nothing else changed.
QString conflict_escape_html(const QString& text);

// One span per operation in a pre element, spans joined by <br/>; "" for no
// operations. The colours are CSS colour texts.
QString conflict_diff_html(const std::vector<LineDiffOp>& ops, const QString& addedColor,
                           const QString& deletedColor, const QString& neutralColor);

namespace ui {

class ConflictDiff : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit ConflictDiff(QObject* parent = nullptr);

    Q_INVOKABLE QStringList splitLines(const QString& text) const;
    Q_INVOKABLE QString escapeHtml(const QString& text) const;
    // A list of {kind: "same"|"add"|"del", text}.
    Q_INVOKABLE QVariantList lineDiffOps(const QString& oldText, const QString& newText) const;
    Q_INVOKABLE QString diffHtml(const QString& oldText, const QString& newText, const QString& addedColor,
                                 const QString& deletedColor, const QString& neutralColor) const;
};

} // namespace ui
} // namespace vorn
