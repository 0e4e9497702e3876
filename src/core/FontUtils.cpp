/*
 * Asks Qt's font database for the families of every writing system, unfiltered.
 */
#include "FontUtils.h"

#include <QFontDatabase>

namespace vorn::ui {

FontUtils::FontUtils(QObject* parent)
    : QObject(parent)
{
}

QStringList FontUtils::systemFontFamilies() const
{
    return QFontDatabase::families(QFontDatabase::Any);
}

} // namespace vorn::ui
