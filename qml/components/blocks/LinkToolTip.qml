import QtQuick
import QtQuick.Controls
import vorn

// The address of the link under the pointer in a text block's rendered
// layer, shown after the pointer rests on it. The block makes it the first
// time the pointer meets a link.
ToolTip {
    id: linkToolTip

    required property Item block

    objectName: "linkToolTip"
    parent: linkToolTip.block

    function startWaiting() {
        linkTooltipTimer.restart()
    }

    function hide() {
        linkTooltipTimer.stop()
        linkToolTip.visible = false
    }

    Timer {
        id: linkTooltipTimer
        objectName: "linkTooltipTimer"
        interval: 1500
        onTriggered: {
            if (linkToolTip.block._pointerOnRendered && linkToolTip.block._hoveredLink !== "")
                linkToolTip.visible = true
        }
    }

    // The address comes from page text, which a peer may have written.
    contentItem: Text {
        text: linkToolTip.block._hoveredLink
        textFormat: Text.PlainText
        color: ThemeManager.text
        font.pixelSize: ThemeManager.fontSizeSmall
    }
    x: Math.max(0, Math.min(linkToolTip.block._hoveredPoint.x + 8, linkToolTip.block.width - implicitWidth))
    y: Math.max(0, Math.min(linkToolTip.block._hoveredPoint.y + 18, linkToolTip.block.height - implicitHeight))
}
