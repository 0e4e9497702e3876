#pragma once
// The rules of the block components whose content is JSON (columns, images
// and kanban boards): reading and writing that content without losing what a
// peer wrote, which image sources may be loaded, the image frame's size, and
// finding a board's card or column again after the board changed.

#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace vorn::ui {

class BlockContent : public QObject {
    Q_OBJECT

public:
    explicit BlockContent(QObject* parent = nullptr);

    // ---- Columns ----
    // {cols, writable}. Content that is empty, or a JSON object whose "cols"
    // (when present) is an array of strings, numbers, booleans and nulls, is
    // writable; its columns are the array's texts, or two empty columns when
    // the array is missing or empty. Anything else shows two empty columns
    // and is not writable, so it is never overwritten.
    static QVariantMap read_columns(const QString& content);
    // The content with "cols" replaced by the texts and every other key of
    // the stored object kept; unwritable content comes back unchanged.
    static QString write_columns(const QString& content, const QStringList& cols);

    // ---- Images ----
    // {src, w, h}: a JSON object's "src" text and sizes (0 when absent, not
    // a number, negative or not finite); content that is not such an object
    // is a bare source with no size.
    static QVariantMap read_image(const QString& content);
    // Compact JSON with the keys src, w, h; sizes rounded, halves up.
    static QString write_image(const QString& src, double width, double height);
    // The address the picture element may load: an attachment with a safe
    // id or a "data:image/" address, unchanged; empty for anything else
    // (web, file, UNC, relative, qrc:), which must never be fetched.
    static QString loadable_image_source(const QString& src);
    // The oriented pixel size of the picture a loadable source names, read
    // from the file's header; invalid when unknown.
    static QSize natural_image_size(const QString& src);

    // Height of the picture area: a stored height within 80..1200, else the
    // natural height within 120..360, else 160.
    static double image_area_height(double desiredHeight, double naturalHeight);
    // Width of the frame: a stored width within 80..area width (80 wins),
    // else the full area.
    static double image_frame_width(double desiredWidth, double areaWidth);
    // A resize drag's sizes {w, h} from its start sizes, handle directions
    // and pointer travel; only the directions that move change.
    static QVariantMap image_resize(double startWidth, double startHeight, int dirX, int dirY, double dx,
                                    double dy, double areaWidth);

    // ---- Kanban ----
    // Where a card that was shown at (columnIndex, cardIndex) in a column
    // titled `columnTitle` stands now on `columns` (the board's {title,
    // cards} records): the card of the same text in a column of the same
    // title, the nearest such column first, then the nearest card in it.
    // {columnIndex, cardIndex}, both -1 when the board holds no such card.
    static QVariantMap find_kanban_card(const QVariantList& columns, const QString& columnTitle,
                                        const QString& cardText, int columnIndex, int cardIndex);
    // The index of the column nearest `columnIndex` whose title and cards
    // are those of `column`; -1 when there is none.
    static int find_kanban_column(const QVariantList& columns, const QVariantMap& column, int columnIndex);

    Q_INVOKABLE QVariantMap readColumns(const QString& content) const { return read_columns(content); }
    Q_INVOKABLE QString writeColumns(const QString& content, const QStringList& cols) const
    {
        return write_columns(content, cols);
    }
    Q_INVOKABLE QVariantMap readImage(const QString& content) const { return read_image(content); }
    Q_INVOKABLE QString writeImage(const QString& src, double width, double height) const
    {
        return write_image(src, width, height);
    }
    Q_INVOKABLE QString loadableImageSource(const QString& src) const { return loadable_image_source(src); }
    Q_INVOKABLE int naturalImageHeight(const QString& src) const
    {
        const QSize size = natural_image_size(src);
        return size.isValid() ? size.height() : 0;
    }
    Q_INVOKABLE double imageAreaHeight(double desiredHeight, double naturalHeight) const
    {
        return image_area_height(desiredHeight, naturalHeight);
    }
    Q_INVOKABLE double imageFrameWidth(double desiredWidth, double areaWidth) const
    {
        return image_frame_width(desiredWidth, areaWidth);
    }
    Q_INVOKABLE QVariantMap findKanbanCard(const QVariantList& columns, const QString& columnTitle,
                                           const QString& cardText, int columnIndex, int cardIndex) const
    {
        return find_kanban_card(columns, columnTitle, cardText, columnIndex, cardIndex);
    }
    Q_INVOKABLE int findKanbanColumn(const QVariantList& columns, const QVariantMap& column, int columnIndex) const
    {
        return find_kanban_column(columns, column, columnIndex);
    }
    Q_INVOKABLE QVariantMap imageResize(double startWidth, double startHeight, int dirX, int dirY, double dx,
                                        double dy, double areaWidth) const
    {
        return image_resize(startWidth, startHeight, dirX, dirY, dx, dy, areaWidth);
    }
};

} // namespace vorn::ui
