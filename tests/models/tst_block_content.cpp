// The JSON content of columns and image blocks: unreadable content is never overwritten, only attachment and data: pictures load, and the image frame's sizes.

#include "BlockContent.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QTest>
#include <QVariantList>

#include <limits>

using vorn::ui::BlockContent;

namespace {

// Encodes an image into bytes held in memory, so tests can build a file or a data: URL without
// shipping sample pictures. The buffer writes into the local array it points to, which is why the
// array is declared first. The default turn of {} equals TransformationNone.
QByteArray encoded(const QImage& image, const char* format, QImageIOHandler::Transformations turn = {})
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    // The turn is stored as orientation metadata and the pixels stay in their given order, so a
    // reader has to apply it to learn the displayed size.
    if (turn != QImageIOHandler::TransformationNone)
        writer.setTransformation(turn);
    writer.write(image);
    return bytes;
}

// A new QImage has undefined pixels, hence the fill. RGB32 has no alpha, so the same picture suits
// both png and jpeg.
QImage filled(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    return image;
}

} // namespace

// Qt Test runs each private slot that takes no arguments as a test and pairs it with the slot of
// the same name ending in _data. The test body then runs once per row, and QFETCH looks up columns
// by the names given in addColumn, so both names and types must match between the two.
class TestBlockContent : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this once before the other tests, and a failed check here stops the run.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The directory named here doesn't exist yet; naturalSize creates it before writing
        // pictures into it.
        qputenv("VORN_ATTACHMENTS_DIR", m_dir.filePath(QStringLiteral("attachments")).toUtf8());
    }

    // Rows pair the content with the columns to show and whether the block may be written back.
    // Two empty columns are the fallback for anything without usable columns, so the writable flag
    // is what separates an empty block from one whose content couldn't be understood.
    void readColumns_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QStringList>("cols");
        QTest::addColumn<bool>("writable");
        const QStringList two{QString(), QString()};
        QTest::newRow("empty") << "" << two << true;
        QTest::newRow("three") << "{\"cols\":[\"a\",\"b\",\"c\"]}" << QStringList{"a", "b", "c"} << true;
        QTest::newRow("one") << "{\"cols\":[\"only\"]}" << QStringList{"only"} << true;
        // Scalars are readable: 5 becomes "5", null an empty string and 2.5 "2.5", and the block
        // stays writable.
        QTest::newRow("scalars") << "{\"cols\":[5,null,true,2.5]}" << QStringList{"5", "", "true", "2.5"} << true;
        // A valid object without columns still counts as readable, as does an empty array, so the
        // fallback may be saved over it.
        QTest::newRow("no cols key") << "{\"x\":1}" << two << true;
        QTest::newRow("empty array") << "{\"cols\":[]}" << two << true;
        QTest::newRow("cols a string") << "{\"cols\":\"x\"}" << two << false;
        QTest::newRow("object element") << "{\"cols\":[{\"a\":1}]}" << two << false;
        // One nested element rejects the whole list: the readable "a" before it isn't returned
        // either.
        QTest::newRow("array element") << "{\"cols\":[\"a\",[1]]}" << two << false;
        QTest::newRow("array content") << "[1,2]" << two << false;
        QTest::newRow("not json") << "hello" << two << false;
        // A single blank isn't treated like empty content: it isn't JSON, so it's not writable.
        QTest::newRow("blank") << " " << two << false;
        QTest::newRow("truncated") << "{\"cols\":[\"a\"" << two << false;
    }

    void readColumns()
    {
        QFETCH(QString, content);
        QFETCH(QStringList, cols);
        QFETCH(bool, writable);
        const QVariantMap read = BlockContent::read_columns(content);
        QCOMPARE(read.value("cols").toStringList(), cols);
        QCOMPARE(read.value("writable").toBool(), writable);
    }

    // Content that read_columns reports as not writable has to come back unchanged, whatever
    // columns are passed in. Readable content gets its "cols" replaced as a whole.
    void writeColumns_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QStringList>("cols");
        QTest::addColumn<QString>("written");
        QTest::newRow("empty") << "" << QStringList{"a", ""} << "{\"cols\":[\"a\",\"\"]}";
        QTest::newRow("scalars become strings") << "{\"cols\":[5,null]}" << QStringList{"5x", ""}
                                                << "{\"cols\":[\"5x\",\"\"]}";
        // Keys the block doesn't use survive, nested values included. They come out in
        // alphabetical order, so "note" moves ahead of "width", and the exact text comparison
        // depends on that.
        QTest::newRow("other keys kept") << "{\"cols\":[\"a\"],\"width\":[1,2],\"note\":\"peer\"}" << QStringList{"ab"}
                                         << "{\"cols\":[\"ab\"],\"note\":\"peer\",\"width\":[1,2]}";
        QTest::newRow("cols a string") << "{\"cols\":\"x\"}" << QStringList{"a", ""} << "{\"cols\":\"x\"}";
        QTest::newRow("object element") << "{\"cols\":[{\"a\":1}]}" << QStringList{"a", ""}
                                        << "{\"cols\":[{\"a\":1}]}";
        QTest::newRow("not json") << "<b>peer</b>" << QStringList{"a", ""} << "<b>peer</b>";
    }

    void writeColumns()
    {
        QFETCH(QString, content);
        QFETCH(QStringList, cols);
        QFETCH(QString, written);
        QCOMPARE(BlockContent::write_columns(content, cols), written);
    }

    // Image content is either a JSON object or a bare source. A size that is missing or unusable
    // reads as 0, which stands for no stored size.
    void readImage_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("src");
        QTest::addColumn<double>("w");
        QTest::addColumn<double>("h");
        QTest::newRow("json") << "{\"src\":\"image://attachments/a\",\"w\":320,\"h\":240}" << "image://attachments/a"
                              << 320.0 << 240.0;
        // Whitespace before the brace doesn't turn the content into a bare source, and a
        // fractional width is kept on reading.
        QTest::newRow("leading blanks") << "  \n{\"src\":\"s\",\"w\":1.5}" << "s" << 1.5 << 0.0;
        QTest::newRow("no sizes") << "{\"src\":\"s\"}" << "s" << 0.0 << 0.0;
        QTest::newRow("no src") << "{\"w\":10,\"h\":10}" << "" << 10.0 << 10.0;
        // A negative size drops to 0, while the text "12" is accepted as the number 12.
        QTest::newRow("negative and text") << "{\"src\":\"s\",\"w\":-4,\"h\":\"12\"}" << "s" << 0.0 << 12.0;
        // The boolean matters here: a plain QVariant conversion would turn true into 1, but the
        // expected height is 0.
        QTest::newRow("not numbers") << "{\"src\":\"s\",\"w\":\"abc\",\"h\":true}" << "s" << 0.0 << 0.0;
        QTest::newRow("bare source") << "image://attachments/b" << "image://attachments/b" << 0.0 << 0.0;
        // Content that fails to parse is kept whole as the source, so nothing of it is lost on
        // reading.
        QTest::newRow("broken json") << "{\"src\":\"x\"," << "{\"src\":\"x\"," << 0.0 << 0.0;
        QTest::newRow("empty") << "" << "" << 0.0 << 0.0;
    }

    void readImage()
    {
        QFETCH(QString, content);
        QFETCH(QString, src);
        QFETCH(double, w);
        QFETCH(double, h);
        const QVariantMap read = BlockContent::read_image(content);
        QCOMPARE(read.value("src").toString(), src);
        // QCOMPARE on doubles is a relative comparison, so a tiny rounding difference passes, but
        // an expected 0 is matched only by 0 itself.
        QCOMPARE(read.value("w").toDouble(), w);
        QCOMPARE(read.value("h").toDouble(), h);
    }

    void writeImage_data()
    {
        QTest::addColumn<QString>("src");
        QTest::addColumn<double>("w");
        QTest::addColumn<double>("h");
        QTest::addColumn<QString>("written");
        // Sizes are stored as whole numbers: 320.5 becomes 321 and 239.4 becomes 239.
        QTest::newRow("order and rounding") << "image://attachments/a" << 320.5 << 239.4
                                            << "{\"src\":\"image://attachments/a\",\"w\":321,\"h\":239}";
        QTest::newRow("zero") << "s" << 0.0 << 0.0 << "{\"src\":\"s\",\"w\":0,\"h\":0}";
        // The source is the five characters a"b\c. Both the quote and the backslash must be
        // escaped for the result to remain valid JSON.
        QTest::newRow("escaped") << "a\"b\\c" << 1.0 << 2.0 << "{\"src\":\"a\\\"b\\\\c\",\"w\":1,\"h\":2}";
        // JSON has no infinity, so that width is written as 0, and so is the negative height.
        QTest::newRow("not finite") << "s" << std::numeric_limits<double>::infinity() << -3.0
                                    << "{\"src\":\"s\",\"w\":0,\"h\":0}";
    }

    void writeImage()
    {
        QFETCH(QString, src);
        QFETCH(double, w);
        QFETCH(double, h);
        QFETCH(QString, written);
        QCOMPARE(BlockContent::write_image(src, w, h), written);
        // Reading the written text back must give the original source, which shows that the
        // escaping is undone.
        QCOMPARE(BlockContent::read_image(written).value("src").toString(), src);
    }

    // Two kinds of source pass: an attachment with a plain id, and a data: URL of an image.
    // Network, file, resource and relative sources are refused, as is an attachment id that
    // contains a path.
    void loadableImageSource_data()
    {
        QTest::addColumn<QString>("src");
        QTest::addColumn<bool>("loads");
        QTest::newRow("attachment") << "image://attachments/0f8fad5b-d9cb-469f-a165-70867728950e" << true;
        // The query is part of the accepted source and is returned with it.
        QTest::newRow("attachment with query") << "image://attachments/abc?v=2" << true;
        QTest::newRow("data png") << "data:image/png;base64,iVBORw0KGgo=" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("attachment without id") << "image://attachments/" << false;
        // The id is used as a file name inside the attachments directory, so a parent reference, a
        // slash or a backslash in it could lead elsewhere.
        QTest::newRow("attachment parent") << "image://attachments/.." << false;
        QTest::newRow("attachment path") << "image://attachments/a/../../etc/passwd" << false;
        QTest::newRow("attachment backslash") << "image://attachments/a\\b" << false;
        QTest::newRow("other provider") << "image://other/a" << false;
        QTest::newRow("http") << "http://127.0.0.1:9/x.png" << false;
        QTest::newRow("https") << "https://example.org/x.png" << false;
        QTest::newRow("file") << "file:///etc/hosts" << false;
        QTest::newRow("unc") << "\\\\server\\share\\x.png" << false;
        QTest::newRow("unc slashes") << "//server/share/x.png" << false;
        QTest::newRow("relative") << "pictures/x.png" << false;
        QTest::newRow("absolute") << "/tmp/x.png" << false;
        QTest::newRow("qrc") << "qrc:/qt/qml/vorn/x.png" << false;
        // The data: scheme alone isn't enough; the type has to be an image.
        QTest::newRow("data html") << "data:text/html,<img src=x>" << false;
        // Blanks aren't trimmed here, although read_image skips them ahead of JSON.
        QTest::newRow("leading blank") << " image://attachments/a" << false;
    }

    void loadableImageSource()
    {
        QFETCH(QString, src);
        QFETCH(bool, loads);
        // An accepted source comes back unchanged and a refused one as an empty string.
        QCOMPARE(BlockContent::loadable_image_source(src), loads ? src : QString());
    }

    void naturalSize()
    {
        QDir().mkpath(m_dir.filePath("attachments"));
        QFile tall(m_dir.filePath("attachments/tall"));
        QVERIFY(tall.open(QIODevice::WriteOnly));
        tall.write(encoded(filled(40, 1000), "png"));
        // Closing flushes the written bytes to disk, so the size lookup below sees the complete
        // file.
        tall.close();
        QCOMPARE(BlockContent::natural_image_size("image://attachments/tall"), QSize(40, 1000));
        // The query is dropped when the file name is formed, so this finds the same file.
        QCOMPARE(BlockContent::natural_image_size("image://attachments/tall?x=1"), QSize(40, 1000));

        // A file that asks for a quarter turn is as high as it is wide on disk.
        QFile turned(m_dir.filePath("attachments/turned"));
        QVERIFY(turned.open(QIODevice::WriteOnly));
        turned.write(encoded(filled(300, 100), "jpeg", QImageIOHandler::TransformationRotate90));
        turned.close();
        // The stored pixels are 300 by 100; after the quarter turn the displayed size is 100 by
        // 300.
        QCOMPARE(BlockContent::natural_image_size("image://attachments/turned"), QSize(100, 300));

        const QString dataUrl = "data:image/png;base64," + QString::fromLatin1(encoded(filled(7, 50), "png").toBase64());
        QCOMPARE(BlockContent::natural_image_size(dataUrl), QSize(7, 50));

        QVERIFY(!BlockContent::natural_image_size("image://attachments/missing").isValid());
        // The payload is valid base64 but decodes to three zero bytes, which isn't a png, so the
        // size is invalid.
        QVERIFY(!BlockContent::natural_image_size("data:image/png;base64,AAAA").isValid());
        // This file exists and holds a readable picture, yet a plain path gives no size because it
        // isn't a loadable source.
        QVERIFY(!BlockContent::natural_image_size(m_dir.filePath("attachments/tall")).isValid());
    }

    // A stored height wins and is held between 80 and 1200. With none stored, the picture's own
    // height is used within the tighter range of 120 to 360, and with neither known the area is
    // 160 high.
    void areaHeight_data()
    {
        QTest::addColumn<double>("desired");
        QTest::addColumn<double>("natural");
        QTest::addColumn<double>("height");
        QTest::newRow("stored 50") << 50.0 << 1000.0 << 80.0;
        QTest::newRow("stored 5000") << 5000.0 << 0.0 << 1200.0;
        QTest::newRow("stored 300") << 300.0 << 1000.0 << 300.0;
        QTest::newRow("natural 1000") << 0.0 << 1000.0 << 360.0;
        QTest::newRow("natural 50") << 0.0 << 50.0 << 120.0;
        QTest::newRow("natural 200") << 0.0 << 200.0 << 200.0;
        QTest::newRow("unknown") << 0.0 << 0.0 << 160.0;
    }

    void areaHeight()
    {
        QFETCH(double, desired);
        QFETCH(double, natural);
        QFETCH(double, height);
        QCOMPARE(BlockContent::image_area_height(desired, natural), height);
    }

    // A stored width of 0 means the full row. Otherwise the width is held between 80 and the width
    // of the row.
    void frameWidth_data()
    {
        QTest::addColumn<double>("desired");
        QTest::addColumn<double>("area");
        QTest::addColumn<double>("width");
        QTest::newRow("full") << 0.0 << 600.0 << 600.0;
        QTest::newRow("stored") << 400.0 << 600.0 << 400.0;
        QTest::newRow("wider than the row") << 10000.0 << 600.0 << 600.0;
        QTest::newRow("narrow") << 20.0 << 600.0 << 80.0;
        // The floor of 80 wins over the row: 400 is cut to 50 and then raised to 80, so the frame
        // may be wider than its area.
        QTest::newRow("area narrower than 80") << 400.0 << 50.0 << 80.0;
    }

    void frameWidth()
    {
        QFETCH(double, desired);
        QFETCH(double, area);
        QFETCH(double, width);
        QCOMPARE(BlockContent::image_frame_width(desired, area), width);
    }

    // Each direction is -1, 0 or 1 and multiplies the pointer's travel on its axis before it's
    // added to the starting size. An axis with direction 0 must be absent from the result.
    void resize_data()
    {
        QTest::addColumn<QList<int>>("dirs");
        QTest::addColumn<QPointF>("travel");
        QTest::addColumn<QVariantMap>("sizes");
        QTest::newRow("se") << QList<int>{1, 1} << QPointF(100, 40) << QVariantMap{{"w", 500.0}, {"h", 240.0}};
        // Dragging the left edge by -50 widens the frame: 400 + (-1 * -50) = 450. The vertical
        // travel of 7 is ignored.
        QTest::newRow("w left widens") << QList<int>{-1, 0} << QPointF(-50, 7) << QVariantMap{{"w", 450.0}};
        // 400 - 390 leaves 10, which is raised to 80.
        QTest::newRow("w right floors at 80") << QList<int>{-1, 0} << QPointF(390, 0) << QVariantMap{{"w", 80.0}};
        QTest::newRow("e beyond the row") << QList<int>{1, 0} << QPointF(900, 0) << QVariantMap{{"w", 600.0}};
        QTest::newRow("n up grows") << QList<int>{0, -1} << QPointF(0, -30) << QVariantMap{{"h", 230.0}};
        QTest::newRow("s far") << QList<int>{0, 1} << QPointF(0, 5000) << QVariantMap{{"h", 1200.0}};
        // Without any travel both sizes are still reported, at their starting values.
        QTest::newRow("nw still") << QList<int>{-1, -1} << QPointF(0, 0) << QVariantMap{{"w", 400.0}, {"h", 200.0}};
    }

    void resize()
    {
        QFETCH(QList<int>, dirs);
        QFETCH(QPointF, travel);
        QFETCH(QVariantMap, sizes);
        // The drag starts at 400 by 200 in a row 600 wide. Whole maps are compared, so an extra
        // key fails as surely as a wrong number.
        QCOMPARE(BlockContent::image_resize(400, 200, dirs[0], dirs[1], travel.x(), travel.y(), 600), sizes);
    }

    // A board of "title:card,card" columns, as the block holds it.
    static QVariantList board(const QStringList& columns)
    {
        QVariantList out;
        for (const QString& column : columns) {
            // Everything after the first colon belongs to the cards, so a card's text may itself
            // contain a colon but not a comma.
            const QString cards = column.section(':', 1);
            // Splitting an empty string yields one empty card, so "0:" needs the check to become a
            // column with no cards.
            out.append(QVariantMap{{"title", column.section(':', 0, 0)},
                                   {"cards", cards.isEmpty() ? QStringList() : cards.split(',')}});
        }
        return out;
    }

    // Card "B" of column "2", shown at (1, 1), on the board as it is now.
    void findKanbanCard_data()
    {
        QTest::addColumn<QStringList>("columns");
        QTest::addColumn<QList<int>>("found");
        QTest::newRow("where it was") << QStringList{"1:A", "2:C,B"} << QList<int>{1, 1};
        QTest::newRow("a card above") << QStringList{"1:A", "2:P,C,B"} << QList<int>{1, 2};
        QTest::newRow("a column before") << QStringList{"0:", "1:A", "2:C,B"} << QList<int>{2, 1};
        // Of the two matches, index 0 is one step from the shown index 1 and index 4 is three
        // steps away, so 0 is chosen.
        QTest::newRow("the nearer of two alike") << QStringList{"1:A", "2:B,C,X,X,B"} << QList<int>{1, 0};
        // Indexes 0 and 2 are both one step from 1, and the later one wins.
        QTest::newRow("a tie goes to the later") << QStringList{"1:A", "2:B,X,B"} << QList<int>{1, 2};
        // The first column titled "2" has no "B", so the search must carry on to the other column
        // of that title.
        QTest::newRow("the column of that title that holds it")
            << QStringList{"2:C", "1:A", "2:X,B"} << QList<int>{2, 1};
        QTest::newRow("its text changed") << QStringList{"1:A", "2:C,B2"} << QList<int>{-1, -1};
        // A card moved to another column isn't followed, even with its text unchanged; both
        // indexes are -1.
        QTest::newRow("in a column of another title") << QStringList{"1:A,B", "2:C"} << QList<int>{-1, -1};
    }

    void findKanbanCard()
    {
        QFETCH(QStringList, columns);
        QFETCH(QList<int>, found);
        const QVariantMap at = BlockContent::find_kanban_card(board(columns), "2", "B", 1, 1);
        // A missing key would convert to 0, so the -1 rows also prove that both indexes are really
        // set. The outer parentheses keep the macro from splitting its arguments at the comma
        // inside the braces.
        QCOMPARE((QList<int>{at.value("columnIndex").toInt(), at.value("cardIndex").toInt()}), found);
    }

    // Column "2" holding C, shown at index 1.
    void findKanbanColumn_data()
    {
        QTest::addColumn<QStringList>("columns");
        QTest::addColumn<int>("found");
        QTest::newRow("a column before") << QStringList{"0:", "1:A", "2:C"} << 2;
        // Index 0 is one step from the shown index 1 and index 3 is two steps away, so the first
        // is chosen.
        QTest::newRow("the nearer of two alike") << QStringList{"2:C", "1:A", "3:", "2:C"} << 0;
        // The title alone doesn't identify a column: its cards have to match too, and one added
        // card gives -1.
        QTest::newRow("a card arrived in it") << QStringList{"1:A", "2:C,D"} << -1;
        QTest::newRow("renamed") << QStringList{"1:A", "Two:C"} << -1;
    }

    void findKanbanColumn()
    {
        QFETCH(QStringList, columns);
        QFETCH(int, found);
        // The sought column is built by the same helper as the board, so both have the same keys
        // and value types when they are compared.
        const QVariantMap column = board({"2:C"}).first().toMap();
        QCOMPARE(BlockContent::find_kanban_column(board(columns), column, 1), found);
    }

private:
    // The directory is deleted along with this object. As a member it outlasts every test, which
    // the path in the environment variable relies on.
    QTemporaryDir m_dir;
};

// This main creates a QCoreApplication rather than a GUI one, so the tests run without a display;
// QImage and its readers and writers don't need one.
QTEST_GUILESS_MAIN(TestBlockContent)
#include "tst_block_content.moc"
