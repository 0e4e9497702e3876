// Editor model timings: loading and saving a 5,000-block page through the
// block model, and rebuilding a 10,000-page tree in each sort mode.

#include "BlockModel.h"
#include "PageTreeModel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QStringList>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Times BlockModel and PageTreeModel directly, with no window or QML engine. main builds a
// Markdown page and a tree of notebooks and pages from seeded generators, passes each operation
// through medianMs and prints the result against one shared budget. Saving is timed after loading
// because it writes out what the last load left in the model. One tree then goes through rebuild
// in three sort modes on the same model. A result over budget changes the printed word, not the
// exit code.
constexpr double kBudgetMs = 50.0;
// Odd, so the median is a real sample: index 7 of 15, with seven on either side.
constexpr int kRuns = 15;

// Median wall time of kRuns calls, after one warm-up call.
double medianMs(const std::function<void()>& run)
{
    // Left out of the samples, as a first call also pays for one-time setup. `run` is thus called
    // 16 times and must be repeatable.
    run();
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer timer;
        timer.start();
        run();
        times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// The verdict uses the unrounded time: 50.004 prints as 50.00 ms and still counts as OVER.
void report(const char* what, double ms)
{
    std::printf("%-52s %8.2f ms  (budget %.0f ms, %s)\n", what, ms, kBudgetMs,
                ms <= kBudgetMs ? "within" : "OVER");
}

// Some words are not ASCII and two start with a capital, so parsing and sorting meet more than
// plain lower case. The list is static because this is called tens of thousands of times.
QString word(QRandomGenerator& rng)
{
    static const QStringList words{"note", "Größe", "plan", "日本語", "review", "draft",
                                   "meeting", "idea", "ünïcode", "task", "alpha", "Zeta"};
    return words.at(rng.bounded(words.size()));
}

QString sentence(QRandomGenerator& rng, int words)
{
    QStringList out;
    for (int i = 0; i < words; ++i)
        out << word(rng);
    return out.join(' ');
}

// The fixed seed repeats the same draws on each run. Cases 0 to 6 get a tenth of the parts each
// and the default takes 7, 8 and 9, about 30% paragraphs. `blocks` counts parts, and a part can
// hold more than one list item, so main prints the model's own count.
QString generatePage(int blocks)
{
    QRandomGenerator rng(5000);
    QStringList parts;
    for (int i = 0; i < blocks; ++i) {
        switch (rng.bounded(10)) {
        case 0:
            parts << "## " + sentence(rng, 3);
            break;
        case 1:
            // Indents the task by 0, 2 or 4 spaces.
            parts << QString(2 * rng.bounded(3), ' ') + (rng.bounded(2) ? "- [x] " : "- [ ] ")
                    + sentence(rng, 5);
            break;
        case 2:
            parts << "- " + sentence(rng, 4) + "\n  - " + sentence(rng, 3);
            break;
        case 3:
            parts << "```js\nconst x = " + QString::number(i) + ";\nconsole.log(x);\n```";
            break;
        case 4:
            parts << "> " + sentence(rng, 6);
            break;
        case 5:
            parts << "<details open><summary>" + sentence(rng, 3) + "</summary></details>";
            break;
        case 6:
            // The id does not come from the seeded generator, so it differs between runs, though
            // its length does not.
            parts << "![](image://attachments/" + QUuid::createUuid().toString(QUuid::WithoutBraces)
                    + " \"vorn-w=640\")";
            break;
        default:
            parts << sentence(rng, 12) + " **bold** and *italic*.";
            break;
        }
    }
    // The blank line keeps neighbouring paragraphs from merging into one in Markdown.
    return parts.join("\n\n") + "\n";
}

struct Tree {
    QVariantList pages;
    QVariantList notebooks;
    // Keyed "page:" plus the page id. Only pages drawn as collapsed get an entry, with the value
    // false.
    QVariantMap expanded;
};

// A parent is picked among pages already placed in the same group, so parents precede their
// children, share their notebook and can form no cycle.
Tree generateTree(int pageCount)
{
    QRandomGenerator rng(10000);
    Tree tree;
    QStringList notebookIds;
    for (int i = 0; i < 20; ++i) {
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        notebookIds << id;
        tree.notebooks << QVariantMap{{"notebookId", id}, {"name", sentence(rng, 2)},
                                      {"sortOrder", i}, {"createdAt", "2024-01-01 00:00:00.000"},
                                      {"updatedAt", "2024-01-01 00:00:00.000"}};
    }
    std::vector<QStringList> pagesByNotebook(notebookIds.size() + 1);
    for (int i = 0; i < pageCount; ++i) {
        // Draws 0 to 20; 20 has no notebook and leaves the id empty.
        const int group = rng.bounded(notebookIds.size() + 1); // the last group is loose
        const QString notebookId = group < notebookIds.size() ? notebookIds.at(group) : QString();
        QStringList& siblings = pagesByNotebook[group];
        // The empty check comes first, as there is nothing to draw from in an empty group. After
        // that, two pages in three get a parent.
        const QString parentId =
            !siblings.isEmpty() && rng.bounded(3) != 0 ? siblings.at(rng.bounded(siblings.size())) : QString();
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // Added only after the parent is drawn, so a page cannot become its own parent.
        siblings << id;
        // Days stop at 28 to be valid in every month, and zero padding makes text order equal time
        // order.
        const QString time = QStringLiteral("2024-%1-%2 %3:00:00.000")
                                 .arg(1 + rng.bounded(12), 2, 10, QChar('0'))
                                 .arg(1 + rng.bounded(28), 2, 10, QChar('0'))
                                 .arg(rng.bounded(24), 2, 10, QChar('0'));
        // depth is 0 on nested pages too; in this data parentId alone carries the nesting.
        tree.pages << QVariantMap{{"pageId", id},          {"notebookId", notebookId},
                                  {"title", sentence(rng, 2)}, {"parentId", parentId},
                                  {"depth", 0},            {"sortOrder", i},
                                  {"createdAt", time},     {"updatedAt", time}};
        if (rng.bounded(4) == 0)
            tree.expanded.insert("page:" + id, false);
    }
    return tree;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);

    const QString page = generatePage(5000);
    vorn::ui::BlockModel blocks;
    blocks.loadFromMarkdown(page);
    std::printf("page: %lld blocks, %lld characters\n", static_cast<long long>(blocks.count()),
                static_cast<long long>(page.size()));
    report("BlockModel::loadFromMarkdown (5,000 blocks)",
           medianMs([&] { blocks.loadFromMarkdown(page); }));
    QString saved;
    report("BlockModel::serializeContentToMarkdown (5,000 blocks)",
           medianMs([&] { saved = blocks.serializeContentToMarkdown(); }));

    const Tree tree = generateTree(10000);
    vorn::ui::PageTreeModel pages;
    for (const char* mode : {"alphabetical", "updatedAt", "createdAt"}) {
        // Kept in a named variable because report takes a bare pointer, which is valid only while
        // the label lives.
        const QByteArray label = QByteArray("PageTreeModel::rebuild (10,000 pages, ") + mode + ")";
        report(label.constData(), medianMs([&] {
                   pages.rebuild(tree.pages, tree.notebooks, tree.expanded, QString::fromLatin1(mode));
               }));
    }
    std::printf("tree: %d rows\n", pages.count());
    return 0;
}
