// The shared rules of export folders and imports: format names, attachment names and references, the HTML page, titles from file names, paths inside the chosen folder.

#include "export_format.h"
#include "import_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace vorn::ui;

// Calls the helper functions behind export and import directly, with no store or database. Most
// tests run over tables of input and expected output, where an empty string or an absent optional
// stands for a refusal. Two tests chain the helpers as a round trip: a page is rendered to an HTML
// document and its Markdown is extracted again. The path tests come in two stages, first resolving
// a relative path by its text, then asking the file system whether the result really lies inside
// the folder.
class TestImportExportFormat : public QObject {
    Q_OBJECT

private slots:
    void exportFormatNames_data();
    void exportFormatNames();
    void extensionFromMimeType_data();
    void extensionFromMimeType();
    void mimeFromExtension_data();
    void mimeFromExtension();
    void attachmentReferences();
    void embeddedMarkdown_data();
    void embeddedMarkdown();
    void htmlDocumentRoundTrips_data();
    void htmlDocumentRoundTrips();
    void htmlDocumentTasksLinksAndImages();
    void fileStems_data();
    void fileStems();
    void uniqueNotebookNames();
    void safeResolve_data();
    void safeResolve();
    void symlinkedFolderIsNotInside();
};

void TestImportExportFormat::exportFormatNames_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("markdown") << "markdown" << "markdown";
    // Blanks are trimmed and case is ignored before the name is matched, so "  MD " gives
    // markdown.
    QTest::newRow("padded MD") << "  MD " << "markdown";
    QTest::newRow("HTM") << "HTM" << "html";
    QTest::newRow("html") << "html" << "html";
    // An unknown format gives an empty string instead of a default, which lets the caller tell it
    // from a real choice.
    QTest::newRow("pdf") << "pdf" << "";
    QTest::newRow("empty") << "" << "";
}

void TestImportExportFormat::exportFormatNames()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(normalize_export_format(input), expected);
}

void TestImportExportFormat::extensionFromMimeType_data()
{
    QTest::addColumn<QString>("mime");
    QTest::addColumn<QString>("extension");
    QTest::newRow("upper png") << "IMAGE/PNG" << "png";
    QTest::newRow("jpg alias") << "image/jpg" << "jpg";
    QTest::newRow("svg") << " image/svg+xml " << "svg";
    // The hyphen becomes an underscore, so the extension holds no punctuation other than that.
    QTest::newRow("x-icon") << "image/x-icon" << "x_icon";
    // Dots are replaced like hyphens. A dot left in place would give the file name a second
    // suffix.
    QTest::newRow("dotted vendor") << "application/vnd.ms-excel" << "vnd_ms_excel";
    // The part from the plus sign on is dropped: ld+json gives ld, just as svg+xml gives svg.
    QTest::newRow("plus suffix") << "application/ld+json" << "ld";
    QTest::newRow("no slash") << "text" << "bin";
    QTest::newRow("nothing after slash") << "image/" << "bin";
    // Once the punctuation is removed nothing remains, so the result is bin, as for a type with no
    // subtype at all.
    QTest::newRow("only punctuation") << "image/--" << "bin";
    // The extension ends up in a file name, so no slash or dot of the subtype may survive. Of
    // "../../x" just the x is left.
    QTest::newRow("path climbing") << "image/../../x" << "x";
}

void TestImportExportFormat::extensionFromMimeType()
{
    QFETCH(QString, mime);
    QFETCH(QString, extension);
    QCOMPARE(extension_from_mime_type(mime), extension);
}

void TestImportExportFormat::mimeFromExtension_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("mime");
    QTest::newRow("padded PNG") << " PNG " << "image/png";
    QTest::newRow("JPEG") << "JPEG" << "image/jpeg";
    QTest::newRow("jpg") << "jpg" << "image/jpeg";
    QTest::newRow("svg") << "svg" << "image/svg+xml";
    // A suffix the table does not know gets the general binary type, even though it names an image
    // format.
    QTest::newRow("tiff") << "tiff" << "application/octet-stream";
    QTest::newRow("empty") << "" << "application/octet-stream";
}

void TestImportExportFormat::mimeFromExtension()
{
    QFETCH(QString, suffix);
    QFETCH(QString, mime);
    QCOMPARE(mime_from_extension(suffix), mime);
}

void TestImportExportFormat::attachmentReferences()
{
    const QString a = QStringLiteral("0a1b2c3d-0000-4000-8000-00000000000a");
    // Upper-case hex digits are accepted in an id, and the id is kept in the case it was written
    // in.
    const QString b = QStringLiteral("0A1B2C3D-0000-4000-8000-00000000000B");
    // Covers a plain target, one in angle brackets with a title, a repeated id and a word that is
    // not an id. Both %1 marks are filled with the same id.
    const QString text = QStringLiteral("![x](image://attachments/%1) ![y](<image://attachments/%2> \"t\") "
                                        "![z](image://attachments/%1) image://attachments/short")
                             .arg(a, b);
    // The result is a set, so the id that occurs twice is listed once, and "short" is not taken
    // for an id.
    QCOMPARE(collect_attachment_ids_from_markdown(text), (QSet<QString>{a, b}));

    const QHash<QString, QString> written = {{b, QStringLiteral("attachments/%1.png").arg(b)}};
    const QString rewritten = rewrite_attachment_urls_in_markdown(text, written);
    QCOMPARE(rewritten, QStringLiteral("![x](image://attachments/%1) ![y](<attachments/%2.png> \"t\") "
                                       "![z](image://attachments/%1) image://attachments/short")
                            .arg(a, b));
    // With nothing written, the text comes back exactly as it was.
    QCOMPARE(rewrite_attachment_urls_in_markdown(text, {}), text);
}

void TestImportExportFormat::embeddedMarkdown_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("text");
    // Puts the inner text in as it stands, so that rows can hold references the decoder must
    // handle or leave alone.
    auto area = [](const QString& inner) { return QStringLiteral("<body><textarea id=\"vorn-markdown\">") + inner + QStringLiteral("</textarea></body>"); };
    QTest::newRow("no textarea") << "<p>plain</p>" << false << "";
    QTest::newRow("empty input") << "" << false << "";
    QTest::newRow("empty textarea") << area("") << true << "";
    // The tag is matched in lower case only, so this page counts as foreign HTML.
    QTest::newRow("upper-case tag") << "<TEXTAREA id=\"vorn-markdown\">x</TEXTAREA>" << false << "";
    // The id may stand among other attributes and have blanks around its equals sign.
    QTest::newRow("other attributes") << "<textarea class=\"a\" id = \"vorn-markdown\" rows=3>x</textarea>" << true << "x";
    QTest::newRow("first of two") << area("one") + area("two") << true << "one";
    // Decoding goes over the text once: &amp;amp; becomes &amp; and must not be decoded again to a
    // bare ampersand.
    QTest::newRow("named references") << area("&lt;/textarea&gt; &amp;amp; &quot;q&quot; &apos;") << true
                                      << "</textarea> &amp; \"q\" '";
    // 65 is A and hex 42 is B. Hex 1F600 lies above FFFF, so it takes two UTF-16 units in a
    // QString.
    QTest::newRow("decimal and hex") << area("&#65;&#x42;&#x1F600;") << true << QString::fromUtf8("AB\xf0\x9f\x98\x80");
    // The carriage return comes from the reference and the line feed is a real one. Together they
    // restore the CR LF pair.
    QTest::newRow("carriage return reference") << area("a&#13;\nb") << true << "a\r\nb";
    // A reference that gives no usable character stays as written, so no text is lost. The same
    // holds for the rows below, down to the unknown name.
    QTest::newRow("zero stays") << area("&#0;") << true << "&#0;";
    // D800 is half of a surrogate pair and not a character by itself.
    QTest::newRow("surrogate stays") << area("&#xD800;") << true << "&#xD800;";
    // Unicode ends at 10FFFF, so this is the first value beyond the range.
    QTest::newRow("beyond unicode stays") << area("&#x110000;") << true << "&#x110000;";
    QTest::newRow("capital X stays") << area("&#X41;") << true << "&#X41;";
    // The number does not fit an integer type. It must be left alone and not wrap round to some
    // other character.
    QTest::newRow("too large stays") << area("&#99999999999999999999999;") << true << "&#99999999999999999999999;";
    QTest::newRow("unknown name stays") << area("&nbsp;") << true << "&nbsp;";
}

void TestImportExportFormat::embeddedMarkdown()
{
    QFETCH(QString, html);
    QFETCH(bool, present);
    QFETCH(QString, text);
    const std::optional<QString> found = extract_embedded_markdown_from_vorn_html(html);
    QCOMPARE(found.has_value(), present);
    // An empty optional must not be dereferenced, so the text is compared just for rows that
    // expect a textarea.
    if (present)
        QCOMPARE(*found, text);
}

void TestImportExportFormat::htmlDocumentRoundTrips_data()
{
    QTest::addColumn<QString>("markdown");
    // The closing tag would end the textarea early if it were not escaped, and &amp; and &#65;
    // must come back as those characters, not as & and A.
    QTest::newRow("markup and entities") << "a </textarea> &amp; &#65; \"q\" 'x' <b>";
    // HTML readers turn CR LF and a lone CR into a line feed, so carriage returns have to travel
    // as references to come back intact.
    QTest::newRow("CR LF and lone CR") << "line one\r\nline two\rthree\n";
    // Text like %1 would be replaced if the page were filled in by chained QString::arg calls. It
    // must pass through untouched.
    QTest::newRow("placeholders") << "%1 %2 %3 %5";
    QTest::newRow("empty") << "";
}

void TestImportExportFormat::htmlDocumentRoundTrips()
{
    QFETCH(QString, markdown);
    // The title and the page id hold markup characters, to show that both element text and
    // attribute values are escaped.
    const QString doc = html_document_for_page(QStringLiteral("T <&>"), markdown, QStringLiteral("p\"id"),
                                               QStringLiteral("nb"), {});
    QVERIFY(doc.startsWith(QStringLiteral("<!doctype html>\n<html>\n<head>\n")));
    QVERIFY(doc.endsWith(QStringLiteral("</body>\n</html>\n")));
    QVERIFY(doc.contains(QStringLiteral("<title>T &lt;&amp;&gt;</title>")));
    QVERIFY(doc.contains(QStringLiteral("content=\"p&quot;id\"")));
    // No raw CR: a reader in text mode loses none.
    QVERIFY(!doc.contains(QLatin1Char('\r')));
    const std::optional<QString> back = extract_embedded_markdown_from_vorn_html(doc);
    // Even the row with empty Markdown must yield a value, since the textarea is written for it
    // too.
    QVERIFY(back.has_value());
    QCOMPARE(*back, markdown);
}

void TestImportExportFormat::htmlDocumentTasksLinksAndImages()
{
    const QString image = QStringLiteral("0a1b2c3d-0000-4000-8000-00000000000a");
    const QString markdown = QStringLiteral("- [x] Done\n- [ ] Task\n- [X] Also\n\n[same](vorn://page/p2) "
                                            "[other](vorn://page/elsewhere)\n\n![pic](image://attachments/%1)\n")
                                 .arg(image);
    // Maps page ids to exported file names. "p2" is part of the export and "elsewhere" is not.
    const QHash<QString, QString> files = {{QStringLiteral("p2"), QStringLiteral("Second & co.html")}};
    const QHash<QString, QString> attachments = {{image, QStringLiteral("attachments/%1.png").arg(image)}};
    const QString doc = html_document_for_page(QStringLiteral("T"), markdown, QStringLiteral("p1"), QStringLiteral("nb"),
                                               files, attachments);
    // Both [x] and [X] count as done, which makes two checked boxes and leaves one open.
    QCOMPARE(doc.count(QStringLiteral("<input type=\"checkbox\" checked disabled onclick=\"return false\" /> ")), 2);
    QCOMPARE(doc.count(QStringLiteral("<input type=\"checkbox\" disabled onclick=\"return false\" /> ")), 1);
    // The link now leads to the neighbouring file, with the ampersand in its name escaped for the
    // attribute.
    QVERIFY(doc.contains(QStringLiteral("href=\"Second &amp; co.html\"")));
    QVERIFY(doc.contains(QStringLiteral("href=\"vorn://page/elsewhere\"")));
    QVERIFY2(doc.contains(QStringLiteral("src=\"attachments/%1.png\"").arg(image)), qPrintable(doc));
    const std::optional<QString> back = extract_embedded_markdown_from_vorn_html(doc);
    QVERIFY(back.has_value());
    QCOMPARE(*back, rewrite_attachment_urls_in_markdown(markdown, attachments));
}

void TestImportExportFormat::fileStems_data()
{
    QTest::addColumn<QString>("stem");
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("sortOrder");
    QTest::addColumn<QString>("imported");
    // The shape is a number, the title and eight hex digits, joined by hyphens. The number becomes
    // the sort order, so 0007 gives 7.
    QTest::newRow("older name") << "0007-Project plan-0a1b2c3d" << "Project plan" << 7 << "Project plan";
    // The title may hold hyphens itself: it runs up to the last one before the hex digits.
    QTest::newRow("greedy title") << "0002-a-b-0a1b2c3d" << "a-b" << 2 << "a-b";
    QTest::newRow("upper hex") << "0010-X-0A1B2C3D" << "X" << 10 << "X";
    // A single leading digit does not make an older name, so the whole stem stays the title and
    // the order is 0.
    QTest::newRow("one digit") << "7-x-0a1b2c3d" << "7-x-0a1b2c3d" << 0 << "7-x-0a1b2c3d";
    // The two functions differ here: parsing keeps the underscores, while the imported title turns
    // them into blanks.
    QTest::newRow("underscores") << "meeting_notes" << "meeting_notes" << 0 << "meeting notes";
    // The blanks made from the underscores are trimmed away, so an imported title can be empty and
    // the caller needs a fallback.
    QTest::newRow("only underscores") << "__" << "__" << 0 << "";
    QTest::newRow("padded") << "  plain  " << "plain" << 0 << "plain";
}

void TestImportExportFormat::fileStems()
{
    QFETCH(QString, stem);
    QFETCH(QString, title);
    QFETCH(int, sortOrder);
    QFETCH(QString, imported);
    const QVariantMap parsed = parse_legacy_page_file_stem(stem);
    QCOMPARE(parsed.value(QStringLiteral("title")).toString(), title);
    QCOMPARE(parsed.value(QStringLiteral("sortOrder")).toInt(), sortOrder);
    QCOMPARE(normalize_imported_title_from_filename(stem), imported);
}

void TestImportExportFormat::uniqueNotebookNames()
{
    const QSet<QString> used = {QStringLiteral("Work"), QStringLiteral("Work (2)"), QStringLiteral("Untitled Notebook")};
    // "Work" and "Work (2)" are both taken, so counting goes on to the first free number.
    QCOMPARE(unique_notebook_name_for_import(QStringLiteral("Work"), used), QStringLiteral("Work (3)"));
    // Names are compared with case, so "work" does not clash with "Work".
    QCOMPARE(unique_notebook_name_for_import(QStringLiteral("work"), used), QStringLiteral("work"));
    // A blank name first becomes the default, and the default is then checked like any other name.
    // It is taken, hence (2).
    QCOMPARE(unique_notebook_name_for_import(QStringLiteral("  "), used), QStringLiteral("Untitled Notebook (2)"));
    QCOMPARE(unique_notebook_name_for_import(QStringLiteral("  Home "), used), QStringLiteral("Home"));
}

void TestImportExportFormat::safeResolve_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<QString>("resolved");
    // Resolving works on the text of the path, so the root and the file need not exist.
    QTest::newRow("plain") << "Work/Idea.md" << "/root/Work/Idea.md";
    QTest::newRow("leading dot and inner dot") << "./Work/./Idea.md" << "/root/Work/Idea.md";
    // Backslashes count as separators on every platform, so that folders exported on Windows can
    // be read elsewhere.
    QTest::newRow("backslashes") << "Work\\attachments\\a.png" << "/root/Work/attachments/a.png";
    // The path cleans to the root itself, which still counts as inside.
    QTest::newRow("folder then up") << "Work/.." << "/root";
    // An empty result means the path was refused. An empty input is refused too, although joining
    // it would give the root.
    QTest::newRow("empty") << "" << "";
    QTest::newRow("slash") << "/etc/passwd" << "";
    QTest::newRow("backslash") << "\\share\\x" << "";
    QTest::newRow("drive") << "C:/x.md" << "";
    // "c:x.md" has no slash but is still relative to a drive on Windows, so the drive letter alone
    // is enough to refuse it.
    QTest::newRow("drive relative") << "c:x.md" << "";
    QTest::newRow("dot dot") << ".." << "";
    QTest::newRow("climbing") << "../x.md" << "";
    QTest::newRow("climbing backslash") << "..\\x.md" << "";
    // The check has to follow the cleaning: the path starts inside "Work" but reduces to
    // "../x.md".
    QTest::newRow("climbing after cleaning") << "Work/../../x.md" << "";
}

void TestImportExportFormat::safeResolve()
{
    QFETCH(QString, relative);
    QFETCH(QString, resolved);
    QCOMPARE(safe_resolve_export_relative_path(QStringLiteral("/root"), relative), resolved);
}

void TestImportExportFormat::symlinkedFolderIsNotInside()
{
    QTemporaryDir root;
    QTemporaryDir outside;
    QFile secret(outside.filePath(QStringLiteral("secret.md")));
    QVERIFY(secret.open(QIODevice::WriteOnly));
    secret.write("secret");
    secret.close();
    QFile own(root.filePath(QStringLiteral("own.md")));
    QVERIFY(own.open(QIODevice::WriteOnly));
    own.close();
    // One link replaces a folder and the other a file, as either can lead out of the root.
    QVERIFY(QFile::link(outside.path(), root.filePath(QStringLiteral("linked"))));
    QVERIFY(QFile::link(secret.fileName(), root.filePath(QStringLiteral("file-link.md"))));
    QDir(root.path()).mkdir(QStringLiteral("folder"));

    const QString viaLink = safe_resolve_export_relative_path(root.path(), QStringLiteral("linked/secret.md"));
    // By its text the path is inside, so the resolver accepts it. The next check must follow the
    // link to find that the file lies elsewhere, which is why callers need both steps in this
    // order.
    QCOMPARE(viaLink, root.path() + QStringLiteral("/linked/secret.md"));
    QVERIFY(!is_readable_file_inside(viaLink, root.path()));
    QVERIFY(!is_readable_file_inside(root.filePath(QStringLiteral("file-link.md")), root.path()));
    // A folder inside the root is refused as well, because the function asks for a file.
    QVERIFY(!is_readable_file_inside(root.filePath(QStringLiteral("folder")), root.path()));
    QVERIFY(!is_readable_file_inside(root.filePath(QStringLiteral("none.md")), root.path()));
    // An ordinary file must pass, which shows that the refusals above come from their own causes
    // and not from the root path.
    QVERIFY(is_readable_file_inside(safe_resolve_export_relative_path(root.path(), QStringLiteral("./own.md")), root.path()));
}

QTEST_GUILESS_MAIN(TestImportExportFormat)
#include "tst_import_export_format.moc"
