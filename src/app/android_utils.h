#pragma once
// The QML singleton `AndroidUtils`: platform checks and runtime permissions.
// On the desktop it reports a non-Android platform and grants everything.

#include <QObject>
#include <QVariant>

class QQmlEngine;
class QJSEngine;

namespace vorn::platform {

// Permissions are passed as plain values (Qt 6.4 has no QPermission type);
// the desktop form hands them back unchanged in its signals.
class AndroidUtils : public QObject {
    Q_OBJECT

public:
    explicit AndroidUtils(QObject* parent = nullptr);

    // The one process-wide instance, owned by native code.
    static AndroidUtils* create(QQmlEngine* qmlEngine, QJSEngine* jsEngine);

    Q_INVOKABLE void openAppSettings();
    Q_INVOKABLE bool hasPermission(const QVariant& permission) const;
    Q_INVOKABLE void requestPermission(const QVariant& permission);
    Q_INVOKABLE bool hasCameraPermission() const;
    Q_INVOKABLE void requestCameraPermission();
    Q_INVOKABLE bool isAndroid() const;

signals:
    void permissionGranted(const QVariant& permission);
    void permissionDenied(const QVariant& permission);
    void cameraPermissionGranted();
    void cameraPermissionDenied();
};

} // namespace vorn::platform
