import QtQuick
import QtQuick.Controls

// The application's only top-level window.
ApplicationWindow {
    id: window

    width: 1100
    height: 720
    visible: true
    title: "Vorn"
    color: palette.window
}
