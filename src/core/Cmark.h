#pragma once
// Markdown to display HTML: cmark renders it, calendar dates become date links,
// and the sanitiser rebuilds every tag from its allow list.

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace vorn::ui {

class Cmark : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit Cmark(QObject* parent = nullptr);

    // The sanitised HTML of `markdown`; empty for empty input or when cmark fails.
    Q_INVOKABLE QString toHtml(const QString& markdown) const;
};

// Every ISO date (optionally with a time) in the text between tags becomes a
// "vorn://date/" link; tags and comments pass unchanged.
QString linkDates(QStringView html);

} // namespace vorn::ui
