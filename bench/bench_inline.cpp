// Times markdown-to-HTML rendering (cmark, date links, sanitiser) against raw
// cmark rendering of the same pages, and the inline markup reader and writer.
//
// Usage: bench_inline [megabytes] [runs]   (defaults: 5 MB, best of 5 runs)
// MB means 10^6 bytes of UTF-8 input, for every line.

#include "Cmark.h"
#include "InlineRichText.h"
#include "html_sanitizer.h"

#include <cmark.h>

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>

namespace {

const char16_t* const kWords[] = {
    u"the", u"note", u"meeting", u"project", u"plan", u"draft", u"review", u"budget", u"quarter",
    u"team", u"release", u"and", u"with", u"for", u"before", u"after", u"Monday", u"report",
    u"café", u"naïve", u"straße", u"Zürich", u"Привет", u"заметка", u"λόγος", u"日本語", u"会議",
    u"🙂", u"🚀", u"→", u"5*3", u"a<b",
};

class Generator {
public:
    explicit Generator(quint32 seed) : m_rng(seed) {}

    QString word() { return QString::fromUtf16(kWords[m_rng.bounded(quint32(std::size(kWords)))]); }
    bool chance(int percent) { return int(m_rng.bounded(100)) < percent; }
    int bounded(int low, int high) { return int(m_rng.bounded(low, high + 1)); }

    QString sentence()
    {
        QString s;
        const int count = bounded(4, 16);
        for (int i = 0; i < count; ++i) {
            if (i)
                s += u' ';
            QString w = word();
            if (chance(6))
                w = "**" + w + "**";
            else if (chance(6))
                w = "*" + w + "*";
            else if (chance(3))
                w = "`" + w + "`";
            else if (chance(3))
                w = "[" + w + "](https://example.test/" + w + "?a=1&b=2)";
            else if (chance(2))
                w = "[" + w + "](vorn://page/0f8e2b8c-1a7d-4c57-9e3b-6d2f7a1c9e40)";
            else if (chance(3))
                w = QStringLiteral("2024-%1-%2").arg(bounded(1, 12), 2, 10, QChar(u'0')).arg(bounded(1, 28), 2, 10, QChar(u'0'));
            else if (chance(2))
                w = "<span style='color: #ff0000;'>" + w + "</span>";
            else if (chance(1))
                w = "<u>" + w + "</u>";
            s += w;
        }
        return s + u'.';
    }

    // One page in the stored form: paragraphs, headings, lists, to-dos,
    // quotes, code, images and board comments.
    QString page()
    {
        QStringList blocks;
        const int count = bounded(10, 60);
        for (int i = 0; i < count; ++i) {
            const int kind = bounded(0, 9);
            switch (kind) {
            case 0: blocks << "## " + sentence(); break;
            case 1: blocks << "- " + sentence() + "\n- " + sentence(); break;
            case 2: blocks << "- [ ] " + sentence(); break;
            case 3: blocks << "> " + sentence(); break;
            case 4: blocks << "```cpp\nint x = 1; // " + sentence() + "\n```"; break;
            case 5: blocks << "![](image://attachments/2b1f8c1e-3d4a-4e5f-8a9b-0c1d2e3f4a5b)"; break;
            case 6:
                blocks << "<!-- vorn-kanban v1 {\"columns\":[{\"cards\":[\"" + word() + " > " + word()
                              + "\"],\"title\":\"To Do\"}]} -->";
                break;
            default: blocks << sentence() + "\n" + sentence(); break;
            }
        }
        return blocks.join(QStringLiteral("\n\n")) + u'\n';
    }

private:
    QRandomGenerator m_rng;
};

double bestSeconds(int runs, const std::function<void()>& work)
{
    double best = std::numeric_limits<double>::max();
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer timer;
        timer.start();
        work();
        best = std::min(best, timer.nsecsElapsed() / 1e9);
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    const double megabytes = argc > 1 ? std::atof(argv[1]) : 5.0;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    const qint64 target = qint64(megabytes * 1e6);

    Generator gen(20240501);
    QStringList pages;
    QList<QByteArray> pagesUtf8;
    qint64 bytes = 0;
    while (bytes < target) {
        pages << gen.page();
        pagesUtf8 << pages.last().toUtf8();
        bytes += pagesUtf8.last().size();
    }
    const double mb = bytes / 1e6;
    std::printf("markdown corpus: %.2f MB in %lld pages\n", mb, qlonglong(pages.size()));

    volatile qsizetype sink = 0;
    const double raw = bestSeconds(runs, [&] {
        for (const QByteArray& p : pagesUtf8) {
            char* html = cmark_markdown_to_html(p.constData(), size_t(p.size()), CMARK_OPT_UNSAFE | CMARK_OPT_HARDBREAKS);
            sink = sink + qsizetype(std::strlen(html));
            std::free(html);
        }
    });
    vorn::ui::Cmark cmark;
    const double ours = bestSeconds(runs, [&] {
        for (const QString& p : pages)
            sink = sink + cmark.toHtml(p).size();
    });
    std::printf("cmark_markdown_to_html (raw): %.1f MB/s\n", mb / raw);
    std::printf("Cmark.toHtml: %.1f MB/s\n", mb / ours);
    std::printf("toHtml/raw throughput ratio: %.2f (target >= 0.50)\n", raw / ours);

    // Inline markup: block contents as the rich-text blocks store them.
    vorn::ui::InlineRichText inlineText;
    QStringList contents;
    qint64 inlineBytes = 0;
    while (inlineBytes < target) {
        contents << gen.sentence() + u' ' + gen.sentence();
        inlineBytes += contents.last().toUtf8().size();
    }
    const double inlineMb = inlineBytes / 1e6;
    QList<QVariantMap> parsed;
    parsed.reserve(contents.size());
    const double parseTime = bestSeconds(runs, [&] {
        parsed.clear();
        for (const QString& c : contents)
            parsed << inlineText.parse(c);
    });
    const double serializeTime = bestSeconds(runs, [&] {
        for (const QVariantMap& p : parsed)
            sink = sink + inlineText.serialize(p.value(QStringLiteral("text")).toString(),
                                               p.value(QStringLiteral("runs")).toList()).size();
    });
    std::printf("inline corpus: %.2f MB in %lld blocks\n", inlineMb, qlonglong(contents.size()));
    std::printf("InlineRichText.parse: %.1f MB/s\n", inlineMb / parseTime);
    std::printf("InlineRichText.serialize: %.1f MB/s\n", inlineMb / serializeTime);

    // Hostile shapes that a naive scanner handles in quadratic time.
    const QString unclosedScripts = QStringLiteral("<script>x ").repeated(50000);
    const double scripts = bestSeconds(1, [&] { sink = sink + vorn::ui::sanitizeHtml(unclosedScripts).size(); });
    std::printf("sanitiser, 50000 unclosed <script> (%.2f MB): %.1f ms\n", unclosedScripts.size() / 1e6, scripts * 1e3);
    const QString comments = QStringLiteral("<!-- x > ").repeated(50000);
    const double commentTime = bestSeconds(1, [&] { sink = sink + vorn::ui::sanitizeHtml(comments).size(); });
    std::printf("sanitiser, 50000 unclosed comments: %.1f ms\n", commentTime * 1e3);
    const QString lessThans = QStringLiteral("a < b * c ").repeated(50000);
    const double ltTime = bestSeconds(1, [&] { sink = sink + inlineText.parse(lessThans).size(); });
    std::printf("inline parse, 50000 '<' without '>' and lone stars: %.1f ms\n", ltTime * 1e3);
    const double ltWrite = bestSeconds(1, [&] { sink = sink + inlineText.serialize(lessThans, {}).size(); });
    std::printf("inline serialize of the same text: %.1f ms\n", ltWrite * 1e3);
    return sink == -1;
}
