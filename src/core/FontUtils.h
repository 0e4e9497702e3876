#pragma once
// The installed font families, for the font chooser of the format bar.

#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace vorn::ui {

class FontUtils : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit FontUtils(QObject* parent = nullptr);

    Q_INVOKABLE QStringList systemFontFamilies() const;
};

} // namespace vorn::ui
