import QtQuick

// The new-page glyph "🗎" (a page with a folded corner and lines of text),
// drawn over the text item that holds it: no font the set-up installs has
// U+1F5CE, and a missing glyph draws as a box. A font that has it would
// pull monochrome emoji in front of the colour ones.
Canvas {
    id: root

    property color color: "black"
    property int pixelSize: 14
    property bool bold: false

    readonly property string codePoint: "🗎"

    width: parent ? parent.width : Math.round(pixelSize * 0.7)
    height: Math.round(pixelSize * 0.9)
    anchors.centerIn: parent

    onColorChanged: requestPaint()
    onBoldChanged: requestPaint()
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()

    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        const line = Math.max(1, Math.round(root.pixelSize / (root.bold ? 8 : 12)))
        const inset = line / 2
        // A page a little narrower than high, centred in the item.
        const h = root.height - line
        const w = Math.min(root.width - line, Math.round(h * 0.8))
        const left = Math.round((root.width - w) / 2)
        const top = inset
        const fold = Math.round(w * 0.34)
        ctx.strokeStyle = Qt.rgba(root.color.r, root.color.g, root.color.b, root.color.a)
        ctx.lineWidth = line
        ctx.lineJoin = "round"
        ctx.beginPath()
        ctx.moveTo(left, top)
        ctx.lineTo(left + w - fold, top)
        ctx.lineTo(left + w, top + fold)
        ctx.lineTo(left + w, top + h)
        ctx.lineTo(left, top + h)
        ctx.closePath()
        ctx.moveTo(left + w - fold, top)
        ctx.lineTo(left + w - fold, top + fold)
        ctx.lineTo(left + w, top + fold)
        ctx.stroke()
        ctx.lineWidth = Math.max(1, line - 1)
        ctx.beginPath()
        for (const at of [0.55, 0.78]) {
            const y = Math.round(top + h * at) + 0.5
            ctx.moveTo(left + w * 0.24, y)
            ctx.lineTo(left + w * 0.76, y)
        }
        ctx.stroke()
    }
}
