/*
 * Answers permission queries with a fixed yes and permission requests with an immediate granted
 * signal, so callers can use one flow on every platform.
 */
#include "android_utils.h"

#include <QDebug>
#include <QQmlEngine>

namespace vorn::platform {

AndroidUtils::AndroidUtils(QObject* parent) : QObject(parent) {}

AndroidUtils* AndroidUtils::create(QQmlEngine* qmlEngine, QJSEngine*)
{
    // Static storage, so the QML engine must not delete it; hence the explicit C++ ownership
    // below.
    static AndroidUtils instance;
    if (qmlEngine)
        QQmlEngine::setObjectOwnership(&instance, QQmlEngine::CppOwnership);
    return &instance;
}

void AndroidUtils::openAppSettings()
{
    qDebug() << "AndroidUtils: openAppSettings() not available on this platform";
}

bool AndroidUtils::hasPermission(const QVariant&) const
{
    return true;
}

void AndroidUtils::requestPermission(const QVariant& permission)
{
    // Emitted before this call returns, so handlers must be connected beforehand.
    emit permissionGranted(permission);
}

bool AndroidUtils::hasCameraPermission() const
{
    return true;
}

void AndroidUtils::requestCameraPermission()
{
    emit cameraPermissionGranted();
}

bool AndroidUtils::isAndroid() const
{
    return false;
}

} // namespace vorn::platform
