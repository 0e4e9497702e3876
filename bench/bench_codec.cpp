// Times the block markdown codec on a generated page and prints its figures
// beside cmark's parse of the same text, the reference for "fast enough to
// run after every pause in typing".
//
// Usage: bench_codec [blocks] [runs]   (defaults: 2000 blocks, 30 runs)

#include "MarkdownBlocks.h"

#include <cmark.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QVariantList>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>

using vorn::ui::markdown_blocks::make_block;
namespace codec = vorn::ui::markdown_blocks;

namespace {

// A page that mixes every block type in the proportions of ordinary notes:
// mostly paragraphs, to-dos and lists.
QVariantList generatePage(int blockCount)
{
    QVariantList blocks;
    blocks.reserve(blockCount);
    for (int i = 0; i < blockCount; ++i) {
        const QString n = QString::number(i);
        switch (i % 16) {
        case 0:
            blocks.append(make_block("heading", "Section " + n, 0, false, false, {}, 1 + i % 3));
            break;
        case 1:
        case 2:
        case 3:
            blocks.append(make_block("paragraph", "Paragraph " + n
                                         + " with **bold**, *italic* and a [link](https://example.org/" + n
                                         + ").\nIt goes on for a second line of ordinary prose text."));
            break;
        case 4:
        case 5:
            blocks.append(make_block("todo", "Task number " + n, i % 3, i % 2 == 0));
            break;
        case 6:
            blocks.append(make_block("bulleted", "- first item " + n + "\n  - nested item\n- second item"));
            break;
        case 7:
            blocks.append(make_block("code", "int value = " + n + ";\n\nreturn value * 2;", 0, false, false, "cpp"));
            break;
        case 8:
            blocks.append(make_block("quote", "Quoted line " + n + "\nand another"));
            break;
        case 9:
            blocks.append(make_block("divider", {}));
            break;
        case 10:
            blocks.append(make_block("toggle", "Toggle " + n, 0, false, i % 2 == 0));
            break;
        case 11:
            blocks.append(make_block("image", R"({"src":"image://attachments/6f1c2a9e-0d3b-4c7a-9e55-)" + n
                                                  + R"(","w":640,"h":0})"));
            break;
        case 12:
            blocks.append(make_block("columns", R"({"cols":["left )" + n + R"(","right"]})"));
            break;
        case 13:
            blocks.append(make_block("kanban", codec::default_kanban_json()));
            break;
        default:
            blocks.append(make_block("paragraph", "Short paragraph " + n + "."));
            break;
        }
    }
    return blocks;
}

// Best wall time of `runs` calls, in milliseconds: the least disturbed run.
double bestOf(int runs, const std::function<void()>& work)
{
    double best = std::numeric_limits<double>::max();
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer timer;
        timer.start();
        work();
        best = std::min(best, static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    return best;
}

void report(const char* name, double ms, qsizetype bytes)
{
    const double mbPerSecond = ms > 0 ? (static_cast<double>(bytes) / (1024.0 * 1024.0)) / (ms / 1000.0) : 0.0;
    std::printf("%-26s %9.3f ms %9.1f MB/s\n", name, ms, mbPerSecond);
}

} // namespace

int main(int argc, char** argv)
{
    const int blockCount = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 30;

    const QVariantList blocks = generatePage(blockCount);
    const QString text = codec::serializeContent(blocks);
    const QByteArray utf8 = text.toUtf8();

    // Guard against timing a broken codec.
    const qsizetype parsedCount = codec::parse(text).size();
    const qsizetype spannedCount = codec::parseWithSpans(text).size();
    if (parsedCount != blockCount || spannedCount != blockCount) {
        std::fprintf(stderr, "codec read %lld and %lld blocks, expected %d\n", static_cast<long long>(parsedCount),
                     static_cast<long long>(spannedCount), blockCount);
        return 1;
    }

    std::printf("block markdown codec: %d blocks, %lld bytes (UTF-8), %lld lines, best of %d runs\n", blockCount,
                static_cast<long long>(utf8.size()), static_cast<long long>(text.count(u'\n')), runs);

    volatile qsizetype sink = 0;
    report("serializeContent", bestOf(runs, [&] { sink = sink + codec::serializeContent(blocks).size(); }),
           utf8.size());
    report("serialize", bestOf(runs, [&] { sink = sink + codec::serialize(blocks).size(); }), utf8.size());
    report("parse", bestOf(runs, [&] { sink = sink + codec::parse(text).size(); }), utf8.size());
    report("parseWithSpans", bestOf(runs, [&] { sink = sink + codec::parseWithSpans(text).size(); }), utf8.size());
    report("isVornBlocksPayload", bestOf(runs, [&] { sink = sink + codec::isVornBlocksPayload(text); }), utf8.size());

    report("cmark parse (reference)", bestOf(runs, [&] {
               cmark_node* doc = cmark_parse_document(utf8.constData(), static_cast<size_t>(utf8.size()),
                                                      CMARK_OPT_DEFAULT);
               sink = sink + (doc != nullptr);
               cmark_node_free(doc);
           }),
           utf8.size());
    report("cmark to HTML (reference)", bestOf(runs, [&] {
               char* html = cmark_markdown_to_html(utf8.constData(), static_cast<size_t>(utf8.size()),
                                                   CMARK_OPT_DEFAULT);
               sink = sink + (html != nullptr);
               std::free(html);
           }),
           utf8.size());
    return 0;
}
