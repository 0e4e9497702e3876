// Times markdown-to-HTML rendering (cmark, date links, sanitiser) against raw
// cmark rendering of the same pages, and the inline markup reader and writer.
//
// Then times the same functions on 100 KB and 1 MB of hostile input shapes, as
// a ratio to plain text of the same length in the same run: every ratio should
// stay small and grow no faster than the input.
//
// Usage: bench_inline [megabytes] [runs]   (defaults: 5 MB, best of 5 runs)
//        bench_inline shapes                 (the shapes only)
//
// The C library is told to keep freed memory rather than hand it back to the
// system, so that a run measures the work done, not how the allocator happens
// to trim: on some virtual machines touching fresh pages costs more than the
// rendering itself. Set VORN_BENCH_DEFAULT_MALLOC=1 to measure without that.
// MB means 10^6 bytes of UTF-8 input, for every line.

#include "bench_report.h"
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
#include <cstring>
#include <functional>
#ifdef __GLIBC__
#include <malloc.h>
#endif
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

// Ordinary prose: words, line breaks and paragraphs, nothing for a parser to
// try and fail on.
QString plainText(qsizetype length)
{
    static const QString line = QStringLiteral("the note about our plan for the quarter and the team review\n");
    QString text;
    text.reserve(length + line.size() * 6);
    int lines = 0;
    while (text.size() < length) {
        text += line;
        if (++lines % 5 == 0)
            text += u'\n';
    }
    text.truncate(length);
    return text;
}

// Plain text as the sanitiser gets it: rendered by cmark, then cut after the
// last line that fits in `length`.
QString renderedPlainText(qsizetype length)
{
    const QByteArray markdown = plainText(length).toUtf8();
    char* html = cmark_markdown_to_html(markdown.constData(), size_t(markdown.size()), CMARK_OPT_UNSAFE | CMARK_OPT_HARDBREAKS);
    QString text = QString::fromUtf8(html);
    std::free(html);
    text.truncate(text.lastIndexOf(u'\n', length - 1) + 1);
    return text;
}

// `unit` repeated up to `length`, between `before` and `after`.
QString shapeText(const QString& before, const QString& unit, const QString& after, qsizetype length)
{
    QString text = before;
    while (text.size() < length - after.size())
        text += unit;
    text.truncate(length - after.size());
    return text + after;
}

struct Shape {
    const char* label;
    QString before, unit, after;
};

struct Timed {
    const char* name;
    std::function<qsizetype(const QString&)> run;
    // The form in which plain text reaches the function in the app.
    std::function<QString(qsizetype)> plain = plainText;
};

// After one call to warm up the allocator, the best of five attempts, each
// repeating the call until it has taken at least 20 ms, so that the fast
// plain-text baseline is not lost in timer noise.
double secondsPerCall(const std::function<qsizetype(const QString&)>& run, const QString& input,
                      volatile qsizetype& sink)
{
    QElapsedTimer warmUp;
    warmUp.start();
    sink = sink + run(input);
    if (warmUp.nsecsElapsed() > 2'000'000'000)
        return warmUp.nsecsElapsed() / 1e9;
    double best = std::numeric_limits<double>::max();
    for (int attempt = 0; attempt < 5; ++attempt) {
        QElapsedTimer timer;
        timer.start();
        int calls = 0;
        do {
            sink = sink + run(input);
            ++calls;
        } while (timer.nsecsElapsed() < 20'000'000);
        best = std::min(best, timer.nsecsElapsed() / 1e9 / calls);
    }
    return best;
}

void shapeRatios(volatile qsizetype& sink)
{
    const Shape shapes[] = {
        {"\"&\" in an attribute", QStringLiteral("<a title=\""), QStringLiteral("&"), QStringLiteral("\">x</a>")},
        {"![[]()", {}, QStringLiteral("![[]()"), {}},
        {"<a href='x'", {}, QStringLiteral("<a href='x'"), QStringLiteral(">")},
        {"<", {}, QStringLiteral("<"), {}},
        {"[", {}, QStringLiteral("["), {}},
        {"*", {}, QStringLiteral("*"), {}},
        {"<!--", {}, QStringLiteral("<!--"), {}},
    };
    vorn::ui::Cmark cmark;
    vorn::ui::InlineRichText inlineText;
    const Timed functions[] = {
        {"Cmark.toHtml", [&](const QString& s) { return cmark.toHtml(s).size(); }},
        {"sanitizeHtml", [](const QString& s) { return vorn::ui::sanitizeHtml(s).size(); }, renderedPlainText},
        {"InlineRichText.serialize", [&](const QString& s) { return inlineText.serialize(s, {}).size(); }},
        {"InlineRichText.parse", [&](const QString& s) { return qsizetype(inlineText.parse(s).size()); }},
    };
    // A shape that already takes this long at 100 KB is not tried at 1 MB.
    constexpr double kGiveUpSeconds = 0.25;
    std::printf("\nshapes: seconds per call, and the ratio to plain text of the same length\n"
                "(for sanitizeHtml the plain text is rendered HTML, as the sanitiser gets it)\n");
    for (const Timed& f : functions) {
        const QString plainSmall = f.plain(100'000);
        const QString plainLarge = f.plain(1'000'000);
        const double baseSmall = secondsPerCall(f.run, plainSmall, sink);
        const double baseLarge = secondsPerCall(f.run, plainLarge, sink);
        std::printf("%s: plain text %.3f ms (100 KB), %.3f ms (1 MB)\n", f.name, baseSmall * 1e3, baseLarge * 1e3);
        for (const Shape& shape : shapes) {
            const double small = secondsPerCall(f.run, shapeText(shape.before, shape.unit, shape.after, 100'000), sink);
            if (small > kGiveUpSeconds) {
                std::printf("  %-22s 100 KB %9.3f ms  ratio %8.1f   1 MB not tried\n", shape.label, small * 1e3,
                            small / baseSmall);
                continue;
            }
            const double large = secondsPerCall(f.run, shapeText(shape.before, shape.unit, shape.after, 1'000'000), sink);
            std::printf("  %-22s 100 KB %9.3f ms  ratio %6.1f   1 MB %9.3f ms  ratio %6.1f   growth x%.1f\n",
                        shape.label, small * 1e3, small / baseSmall, large * 1e3, large / baseLarge, large / small);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
#ifdef __GLIBC__
    if (qEnvironmentVariableIntValue("VORN_BENCH_DEFAULT_MALLOC") == 0) {
        mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
        mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
    }
#endif
    if (argc > 1 && std::strcmp(argv[1], "shapes") == 0) {
        volatile qsizetype sink = 0;
        shapeRatios(sink);
        return sink == -1;
    }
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
    std::printf("toHtml/raw throughput ratio: %.2f (target >= 0.50) %s\n", raw / ours,
                vorn::bench::rate_verdict(raw / ours >= 0.5));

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

    shapeRatios(sink);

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
