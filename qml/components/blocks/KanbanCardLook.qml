import QtQuick

// What the cards of one board column read from their column and board, made
// once per column and handed to each card in its model row. A card's own
// bindings then read only the card and this typed object, so they are
// compiled; a binding that looked up the column or the board by id from
// inside a card was interpreted, once for each of thousands of cards.
QtObject {
    id: look

    // The board (a KanbanBlock), for what only some cards need; null while
    // the board is taken down.
    property Item board: null
    property int column: -1
    property real width: 0
    property bool readOnly: false
    property bool android: false
    // The column's selected card indexes as ",i,j," ("" for none).
    property string selectionText: ""
    // The plain card font; levels and ticks are asked of the board.
    property font font
    property bool hasHeadingLevels: false
    property bool hasTodoFlags: false

    function headingLevelFor(card: int): int {
        return look.board ? look.board.headingLevelForCard(look.column, card) : 0
    }

    function hasTodoLine(text: string): bool {
        return look.board ? look.board._hasTodoLine(text) : false
    }

    function isTodoFor(card: int, text: string): bool {
        return look.board ? look.board.isTodoCard(look.column, card, text) : false
    }

    function isTodoCheckedFor(card: int, text: string): bool {
        return look.board ? look.board.isTodoCheckedCard(look.column, card, text) : false
    }

    function fontFor(headingLevel: int, checked: bool): font {
        return look.board ? look.board._cardFontFor(headingLevel, checked) : look.font
    }
}
