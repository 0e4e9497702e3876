// Times the block markdown codec on a generated corpus of page texts and
// prints its throughput beside cmark's own parse of the same bytes, the
// reference for "fast enough to run after every pause in typing".
//
// Usage: bench_codec [megabytes] [runs]   (defaults: 6 MB of page text, best of 7 runs)
// MB means 10^6 bytes of UTF-8 page text, for every line.

#include "bench_report.h"
#include "MarkdownBlocks.h"

#include <cmark.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QRandomGenerator>
#include <QString>
#include <QVariantList>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>

namespace codec = vorn::ui::markdown_blocks;
using namespace Qt::StringLiterals;
using codec::make_block;

namespace {

// Words of several scripts, so the corpus has the non-ASCII text (accents,
// Cyrillic, Greek, CJK, emoji outside the basic plane) that real notes hold.
const char16_t* const kWords[] = {
    u"the",      u"note",   u"meeting", u"project", u"plan",    u"draft",   u"review", u"budget",
    u"quarter",  u"team",   u"release", u"notes",   u"and",     u"with",    u"for",    u"before",
    u"after",    u"until",  u"Monday",  u"report",  u"ideas",   u"list",    u"open",   u"question",
    u"Überblick", u"café",  u"naïve",   u"déjà",    u"straße",  u"Zürich",  u"crème",  u"año",
    u"Привет",   u"мир",    u"заметка", u"встреча", u"λόγος",   u"αρχή",    u"日本語", u"メモ",
    u"会議",     u"笔记",   u"项目",    u"회의",    u"🙂",      u"🚀",      u"✓",      u"→",
};

// Builds random pages as lists of blocks, the form that the codec writes from. All choices draw
// from one generator, so the seed fixes the corpus for a given build, and adding or removing a
// single draw changes everything generated after it.
class CorpusGenerator {
public:
    explicit CorpusGenerator(quint32 seed) : m_rng(seed) {}

    QVariantList page()
    {
        QVariantList blocks;
        // Between 30 and 250 blocks, both ends included.
        const int count = bounded(30, 250);
        blocks.reserve(count);
        for (int i = 0; i < count; ++i)
            blocks.append(block());
        return blocks;
    }

private:
    // Both ends are included: the generator's own bounded() leaves out its upper limit, hence the
    // + 1. bounded(1, 3) gives 1, 2 or 3.
    int bounded(int low, int high) { return static_cast<int>(m_rng.bounded(low, high + 1)); }
    // chance(20) is true for the rolls 1 to 20 out of 100.
    bool chance(int percent) { return bounded(1, 100) <= percent; }

    QString word() { return QString::fromUtf16(kWords[m_rng.bounded(static_cast<quint32>(std::size(kWords)))]); }

    // Joins the words with single spaces. Callers ask for at least one word, so the result is
    // never empty.
    QString words(int low, int high)
    {
        QString out;
        const int n = bounded(low, high);
        for (int k = 0; k < n; ++k) {
            if (k > 0)
                out += u' ';
            out += word();
        }
        return out;
    }

    // A sentence with the inline markup that notes carry; it never starts a
    // line with a character that would make it another kind of block.
    QString sentence()
    {
        QString out = word();
        const int n = bounded(4, 16);
        for (int k = 0; k < n; ++k) {
            out += u' ';
            // Four of the 20 outcomes add markup, so about one following word in five is bold,
            // italic, code or a link, each equally likely.
            switch (bounded(0, 19)) {
            case 0:
                out += u"**"_s + word() + u"**"_s;
                break;
            case 1:
                out += u'*' + word() + u'*';
                break;
            case 2:
                out += u'`' + word() + u'`';
                break;
            case 3:
                out += u'[' + word() + u"](https://example.org/"_s + QString::number(bounded(1, 9999)) + u')';
                break;
            default:
                out += word();
                break;
            }
        }
        return out + u'.';
    }

    // About one gap in five is a line break instead of a space. It is always a single break, never
    // a blank line, so the text stays one paragraph when it is read back.
    QString sentences(int low, int high)
    {
        QString out;
        const int n = bounded(low, high);
        for (int k = 0; k < n; ++k) {
            if (k > 0)
                out += chance(20) ? u'\n' : u' ';
            out += sentence();
        }
        return out;
    }

    QString uuid()
    {
        const uint head = m_rng.generate();
        // The mask keeps 48 bits, which is exactly the 12 hex digits that the second number is
        // padded to.
        const qulonglong tail = m_rng.generate64() & 0xffffffffffffULL;
        return QStringLiteral("%1-4c7a-9e55-%2").arg(head, 8, 16, QChar(u'0')).arg(tail, 12, 16, QChar(u'0'));
    }

    // One roll from 1 to 100 picks the type. Each test checks only an upper bound, so the order of
    // the tests matters: a heading is a roll from 35 to 44, which is 10 in 100. Paragraphs take
    // 34, to-dos 14, lists 10, and link blocks the last three. When a bound changes, the shares of
    // its neighbours change too.
    QVariantMap block()
    {
        const int roll = bounded(1, 100);
        if (roll <= 34)
            return make_block(u"paragraph"_s, sentences(1, 4));
        if (roll <= 44)
            return make_block(u"heading"_s, words(2, 7), 0, false, false, {}, bounded(1, 3));
        if (roll <= 58)
            return make_block(u"todo"_s, words(3, 10), bounded(0, 2), chance(40));
        // A whole list is one block whose content holds two to six lines. The first item is never
        // indented, so a nested item always has one above it to belong to.
        if (roll <= 68) {
            QString list;
            const int items = bounded(2, 6);
            for (int k = 0; k < items; ++k) {
                if (k > 0)
                    list += u'\n';
                list += (k > 0 && chance(30) ? u"  - "_s : u"- "_s) + words(2, 9);
            }
            return make_block(u"bulleted"_s, list);
        }
        if (roll <= 74) {
            static const char16_t* const languages[] = {u"cpp", u"js", u"py", u""};
            QString body;
            // Every third line (k = 2, 5) follows a blank one, so the codec must carry blank lines
            // inside a fence without ending the block there.
            const int lines = bounded(2, 8);
            for (int k = 0; k < lines; ++k)
                body += (k % 3 == 2 ? u"\n"_s : QString()) + u"    value_"_s + QString::number(k) + u" = compute("_s + QString::number(bounded(0, 999)) + u"); // "_s + words(1, 4) + u'\n';
            return make_block(u"code"_s, body, 0, false, false, QString::fromUtf16(languages[bounded(0, 3)]));
        }
        if (roll <= 79)
            return make_block(u"quote"_s, sentences(1, 3));
        if (roll <= 82)
            return make_block(u"divider"_s, {});
        if (roll <= 87)
            return make_block(u"toggle"_s, words(2, 6), 0, false, chance(50));
        if (roll <= 92)
            return make_block(u"image"_s, QStringLiteral(R"({"src":"image://attachments/%1","w":%2,"h":%3})")
                                                .arg(uuid())
                                                .arg(chance(50) ? bounded(200, 1200) : 0)
                                                .arg(chance(30) ? bounded(100, 900) : 0));
        // The JSON is put together as plain text without escaping. That works because no entry in
        // kWords holds a quote or a backslash; a new word with either would break the blocks built
        // this way.
        if (roll <= 95)
            return make_block(u"columns"_s, QStringLiteral(R"({"cols":["%1","%2"]})").arg(words(1, 6), words(1, 6)));
        if (roll <= 97) {
            // Half the boards as the board component writes them (its own
            // key order), half as read back by the codec (sorted keys).
            const bool sorted = chance(50);
            QString columns;
            const int count = bounded(2, 4);
            for (int c = 0; c < count; ++c) {
                QString cards;
                // Can be 0, so some columns have an empty card list.
                const int cardCount = bounded(0, 4);
                for (int k = 0; k < cardCount; ++k)
                    cards += (k > 0 ? u","_s : u""_s) + (u'"' + words(1, 5) + u'"');
                // The numbered placeholders let both templates take the same arguments in the same
                // order while the keys come out in a different one. Separating commas go before
                // every entry but the first.
                columns += (c > 0 ? u","_s : u""_s)
                    + (sorted ? QStringLiteral(R"({"cards":[%1],"title":"%2"})").arg(cards, words(1, 2))
                              : QStringLiteral(R"({"title":"%2","cards":[%1]})").arg(cards, words(1, 2)));
            }
            // The sorted form holds only the columns. The other adds a name and a wrap setting
            // around them, so the two differ in content as well as in key order.
            if (sorted)
                return make_block(u"kanban"_s, u"{\"columns\":["_s + columns + u"]}"_s);
            return make_block(u"kanban"_s, u"{\"name\":\""_s + words(1, 2) + u"\",\"columns\":["_s + columns
                                               + u"],\"wrapColumns\":false}"_s);
        }
        return make_block(u"link"_s, uuid() + u'|' + words(1, 4));
    }

    QRandomGenerator m_rng;
};

// The three lists run in parallel: the same index is the same page as blocks, as text and as
// UTF-8. Each timed pass thus finds its input ready and pays for no conversion. `bytes` counts the
// UTF-8 form and is the base of every rate.
struct Corpus {
    QList<QVariantList> blocks;
    QList<QString> texts;
    QList<QByteArray> utf8;
    qsizetype bytes = 0;
    qsizetype blockCount = 0;
    qsizetype lineCount = 0;
};

Corpus generateCorpus(qsizetype targetBytes)
{
    Corpus corpus;
    // A fixed seed, so figures from different runs of the same build refer to the same corpus.
    CorpusGenerator generator(20240611);
    // Adds whole pages, so the corpus passes the target by less than one page.
    while (corpus.bytes < targetBytes) {
        QVariantList page = generator.page();
        QString text = codec::serializeContent(page);
        QByteArray utf8 = text.toUtf8();
        // The totals are taken before the values are moved into the lists, as a moved-from page or
        // text can no longer be counted on.
        corpus.bytes += utf8.size();
        corpus.blockCount += page.size();
        corpus.lineCount += text.count(u'\n');
        corpus.blocks.append(std::move(page));
        corpus.texts.append(std::move(text));
        corpus.utf8.append(std::move(utf8));
    }
    return corpus;
}

// Best wall time of `runs` passes over the corpus, in seconds: the least
// disturbed pass.
double bestOf(int runs, const std::function<void()>& pass)
{
    // Starts at the largest double, so the first pass always replaces it. main makes sure that
    // there is at least one.
    double best = std::numeric_limits<double>::max();
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer timer;
        timer.start();
        pass();
        best = std::min(best, static_cast<double>(timer.nsecsElapsed()) / 1e9);
    }
    return best;
}

// 6,000,000 bytes in 0.05 s give 120 MB/s.
double megabytesPerSecond(qsizetype bytes, double seconds) { return static_cast<double>(bytes) / 1e6 / seconds; }

} // namespace

int main(int argc, char** argv)
{
    // Text that isn't a number reads as 0 and is raised to 0.01, or 10,000 bytes, so the corpus
    // always has at least one page.
    const double megabytes = argc > 1 ? std::max(0.01, std::atof(argv[1])) : 6.0;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;

    const Corpus corpus = generateCorpus(static_cast<qsizetype>(megabytes * 1e6));

    // Guard against timing a broken codec: every generated block survives
    // the round trip, so both readers find as many blocks as were written.
    qsizetype parsedCount = 0;
    // The two readers are counted apart, so the message can show which of them went wrong.
    qsizetype spannedCount = 0;
    for (const QString& text : corpus.texts) {
        parsedCount += codec::parse(text).size();
        spannedCount += codec::parseWithSpans(text).size();
    }
    // Compares block totals over the whole corpus, not the content of the blocks.
    if (parsedCount != corpus.blockCount || spannedCount != corpus.blockCount) {
        std::fprintf(stderr, "codec read %lld and %lld blocks, expected %lld\n", static_cast<long long>(parsedCount),
                     static_cast<long long>(spannedCount), static_cast<long long>(corpus.blockCount));
        return 1;
    }

    std::printf("corpus: %lld pages, %.2f MB (UTF-8), %lld blocks, %lld lines; best of %d runs\n",
                static_cast<long long>(corpus.texts.size()), static_cast<double>(corpus.bytes) / 1e6,
                static_cast<long long>(corpus.blockCount), static_cast<long long>(corpus.lineCount), runs);

    // Every pass adds its result here, and because writes to a volatile can't be dropped, the
    // compiler has to keep the work being timed.
    volatile qsizetype sink = 0;
    const double cmarkSeconds = bestOf(runs, [&] {
        for (const QByteArray& utf8 : corpus.utf8) {
            // cmark reads UTF-8 while the codec reads QString, so each gets its own form of the
            // same pages. The tree is freed inside the pass, just as the codec's results are
            // destroyed within theirs.
            cmark_node* doc = cmark_parse_document(utf8.constData(), static_cast<size_t>(utf8.size()), CMARK_OPT_DEFAULT);
            sink = sink + (doc != nullptr);
            cmark_node_free(doc);
        }
    });
    const double parseSeconds = bestOf(runs, [&] {
        for (const QString& text : corpus.texts)
            sink = sink + codec::parse(text).size();
    });
    const double spansSeconds = bestOf(runs, [&] {
        for (const QString& text : corpus.texts)
            sink = sink + codec::parseWithSpans(text).size();
    });
    // The writer starts from the block lists and is rated by the bytes of text they produce, so
    // its rate can be set beside those of the readers.
    const double writeSeconds = bestOf(runs, [&] {
        for (const QVariantList& blocks : corpus.blocks)
            sink = sink + codec::serializeContent(blocks).size();
    });

    const double cmark = megabytesPerSecond(corpus.bytes, cmarkSeconds);
    // A target is a ratio to cmark's rate; 0: none.
    const auto line = [&](const char* name, double seconds, double target) {
        // All lines share the same byte count, so the ratio is simply cmark's time divided by this
        // one: 0.06 s against 0.04 s gives 1.5.
        const double rate = megabytesPerSecond(corpus.bytes, seconds);
        std::printf("%-34s %9.2f ms %8.1f MB/s  ratio %5.2f", name, seconds * 1e3, rate, rate / cmark);
        if (target > 0)
            std::printf("  (target >= %.2f) %s", target, vorn::bench::rate_verdict(rate / cmark >= target));
        std::printf("\n");
    };
    line("cmark_parse_document (reference)", cmarkSeconds, 0);
    // Parsing has to keep up with cmark and writing has to be twice as fast; the other two lines
    // are printed for information.
    line("parse", parseSeconds, 1.0);
    line("parseWithSpans", spansSeconds, 0);
    line("serializeContent", writeSeconds, 2.0);
    // A missed target shows only in the printed verdict. The exit code is 1 only when the block
    // counts don't match.
    return 0;
}
