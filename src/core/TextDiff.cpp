#include "TextDiff.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QQmlEngine>

namespace vorn {

namespace {

const QString kDelKey = QStringLiteral("del");
const QString kInsKey = QStringLiteral("ins");
const QString kRepKey = QStringLiteral("rep");

QString from_utf8(std::string_view bytes)
{
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// A JSON number holding an exact non-negative integer; anything else makes
// the patch malformed.
std::optional<std::uint64_t> read_index(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const qint64 k = value.toInteger(-1);
    if (k < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(k);
}

std::optional<std::string> read_text(const QJsonValue& value)
{
    if (!value.isString())
        return std::nullopt;
    return value.toString().toStdString();
}

// A missing list is an empty one; a present list must be an array.
std::optional<QJsonArray> read_list(const QJsonObject& object, const QString& key)
{
    const auto it = object.constFind(key);
    if (it == object.constEnd())
        return QJsonArray();
    if (!it->isArray())
        return std::nullopt;
    return it->toArray();
}

} // namespace

QString write_content_patch(const LinePatch& patch)
{
    if (patch.empty())
        return QString();
    QJsonObject object;
    if (!patch.del.empty()) {
        QJsonArray del;
        for (std::uint64_t d : patch.del)
            del.append(static_cast<qint64>(d));
        object.insert(kDelKey, del);
    }
    if (!patch.ins.empty()) {
        QJsonArray ins;
        for (const LinePatch::Insertion& insertion : patch.ins) {
            QJsonArray lines;
            for (const std::string& line : insertion.lines)
                lines.append(from_utf8(line));
            ins.append(QJsonArray{static_cast<qint64>(insertion.at), lines});
        }
        object.insert(kInsKey, ins);
    }
    if (!patch.rep.empty()) {
        QJsonArray rep;
        for (const LinePatch::Replacement& r : patch.rep) {
            rep.append(QJsonArray{static_cast<qint64>(r.line), static_cast<qint64>(r.start),
                                  static_cast<qint64>(r.length), from_utf8(r.text)});
        }
        object.insert(kRepKey, rep);
    }
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

std::optional<LinePatch> read_content_patch(const QString& patchJson)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(patchJson.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject object = doc.object();
    const auto del = read_list(object, kDelKey);
    const auto ins = read_list(object, kInsKey);
    const auto rep = read_list(object, kRepKey);
    if (!del || !ins || !rep)
        return std::nullopt;

    LinePatch patch;
    patch.del.reserve(static_cast<std::size_t>(del->size()));
    for (const QJsonValue& item : *del) {
        const auto index = read_index(item);
        if (!index)
            return std::nullopt;
        patch.del.push_back(*index);
    }

    patch.ins.reserve(static_cast<std::size_t>(ins->size()));
    for (const QJsonValue& item : *ins) {
        if (!item.isArray())
            return std::nullopt;
        const QJsonArray pair = item.toArray();
        if (pair.size() != 2 || !pair.at(1).isArray())
            return std::nullopt;
        const auto at = read_index(pair.at(0));
        if (!at)
            return std::nullopt;
        LinePatch::Insertion insertion;
        insertion.at = *at;
        const QJsonArray lines = pair.at(1).toArray();
        insertion.lines.reserve(static_cast<std::size_t>(lines.size()));
        for (const QJsonValue& line : lines) {
            auto text = read_text(line);
            if (!text)
                return std::nullopt;
            insertion.lines.push_back(std::move(*text));
        }
        patch.ins.push_back(std::move(insertion));
    }

    patch.rep.reserve(static_cast<std::size_t>(rep->size()));
    for (const QJsonValue& item : *rep) {
        if (!item.isArray())
            return std::nullopt;
        const QJsonArray fields = item.toArray();
        if (fields.size() != 4)
            return std::nullopt;
        const auto line = read_index(fields.at(0));
        const auto start = read_index(fields.at(1));
        const auto length = read_index(fields.at(2));
        auto text = read_text(fields.at(3));
        if (!line || !start || !length || !text)
            return std::nullopt;
        patch.rep.push_back({*line, *start, *length, std::move(*text)});
    }
    return patch;
}

namespace ui {

TextDiff::TextDiff(QObject* parent)
    : QObject(parent)
{
}

TextDiff* TextDiff::create(QQmlEngine* qmlEngine, QJSEngine* jsEngine)
{
    Q_UNUSED(jsEngine);
    return new TextDiff(qmlEngine);
}

QString TextDiff::computeContentPatch(const QString& baseMarkdown, const QString& targetMarkdown) const
{
    const QByteArray base = baseMarkdown.toUtf8();
    const QByteArray target = targetMarkdown.toUtf8();
    const LinePatch patch = compute_line_patch(std::string_view(base.constData(), static_cast<std::size_t>(base.size())),
                                               std::string_view(target.constData(), static_cast<std::size_t>(target.size())),
                                               kLineTableCellLimit);
    return write_content_patch(patch);
}

QString TextDiff::applyContentPatch(const QString& baseMarkdown, const QString& patchJson) const
{
    return tryApplyContentPatch(baseMarkdown, patchJson).value_or(QString());
}

QString TextDiff::applyContentPatchStatic(const QString& baseMarkdown, const QString& patchJson)
{
    return TextDiff().applyContentPatch(baseMarkdown, patchJson);
}

std::optional<QString> TextDiff::tryApplyContentPatch(const QString& baseMarkdown, const QString& patchJson)
{
    if (patchJson.trimmed().isEmpty())
        return baseMarkdown;
    const std::optional<LinePatch> patch = read_content_patch(patchJson);
    if (!patch)
        return std::nullopt;
    const QByteArray base = baseMarkdown.toUtf8();
    const std::optional<std::string> result =
        apply_line_patch(std::string_view(base.constData(), static_cast<std::size_t>(base.size())), *patch);
    if (!result)
        return std::nullopt;
    QString text = from_utf8(*result);
    // Keep an applied empty result apart from the null string of a refusal.
    if (text.isNull())
        text = QLatin1String("");
    return text;
}

} // namespace ui
} // namespace vorn
