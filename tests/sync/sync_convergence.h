#pragma once
// A seeded run of users on two or three devices: random edits (lines added,
// changed and removed, titles, moves, new pages, deletes), connections that
// come and drop, lost messages, restarts and kills right after a send, then
// one full connection with every conflict resolved (a side kept, or in the
// merging mixes both merged, resolutions crossing and their sends lost).
// What must hold afterwards:
// every line a user typed is on a page unless a user removed it, resolved it
// away (a merge resolves nothing away) or deleted its page (or a page above
// it) after the page's last change; every page has the title of its newest
// rename (or merged title), whatever moves and resolutions met it; the stores are
// identical; sync goes quiet.

#include "sync_network.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <random>

namespace sync_net {

// What a run may do besides connecting, dropping, losing and delivering.
enum Operation : unsigned {
    // Each device edits only pages it made (no two users on one page).
    OwnPagesOnly = 1u << 0,
    EditLines = 1u << 1,
    EditTitles = 1u << 2,
    MovePages = 1u << 3,
    CreatePages = 1u << 4,
    DeletePages = 1u << 5,
    Restarts = 1u << 6,
    LoseMessages = 1u << 7,
    // Conflicts are resolved by merge, and a resolution's send may be lost
    // after the sender marked it sent.
    MergeResolutions = 1u << 8,
    // Some sends end in a kill before the sender's store noted them: the
    // peers hold what the sender still counts as unsent.
    Crashes = 1u << 9,
};

struct Mix {
    QString name;
    int devices = 2;
    unsigned operations = EditLines;
};

// The mixes a runner knows by name.
inline QList<Mix> knownMixes()
{
    const unsigned lossy = LoseMessages;
    return {
        {QStringLiteral("own-lines"), 2, OwnPagesOnly | EditLines | lossy},
        {QStringLiteral("own-lines-titles-restarts"), 2, OwnPagesOnly | EditLines | EditTitles | Restarts | lossy},
        {QStringLiteral("own-new-pages"), 2, OwnPagesOnly | EditLines | CreatePages | lossy},
        {QStringLiteral("own-moves"), 2, OwnPagesOnly | EditLines | MovePages | CreatePages | lossy},
        {QStringLiteral("own-deletes"), 2, OwnPagesOnly | EditLines | CreatePages | DeletePages | lossy},
        {QStringLiteral("three-own-lines"), 3, OwnPagesOnly | EditLines | lossy},
        {QStringLiteral("three-own-all"), 3, OwnPagesOnly | EditLines | EditTitles | CreatePages | Restarts | lossy},
        {QStringLiteral("shared-lines"), 2, EditLines | lossy},
        {QStringLiteral("shared-lines-titles"), 2, EditLines | EditTitles | lossy},
        {QStringLiteral("shared-moves"), 2, EditLines | MovePages | CreatePages | lossy},
        {QStringLiteral("shared-renames-moves"), 2, EditTitles | MovePages | CreatePages | lossy},
        {QStringLiteral("shared-deletes"), 2, EditLines | CreatePages | DeletePages | lossy},
        {QStringLiteral("three-shared-lines"), 3, EditLines | lossy},
        {QStringLiteral("three-shared-all"), 3,
         EditLines | EditTitles | MovePages | CreatePages | DeletePages | Restarts | lossy},
        {QStringLiteral("shared-lines-merged"), 2, EditLines | lossy | MergeResolutions},
        {QStringLiteral("three-shared-lines-merged"), 3, EditLines | lossy | MergeResolutions},
        {QStringLiteral("three-shared-all-merged"), 3,
         EditLines | EditTitles | MovePages | CreatePages | DeletePages | Restarts | lossy | MergeResolutions},
        {QStringLiteral("shared-lines-crashes"), 2, EditLines | EditTitles | Restarts | Crashes | lossy},
        {QStringLiteral("three-shared-all-crashes"), 3,
         EditLines | EditTitles | MovePages | CreatePages | DeletePages | Restarts | Crashes | lossy},
        {QStringLiteral("three-shared-all-merged-crashes"), 3,
         EditLines | EditTitles | MovePages | CreatePages | DeletePages | Restarts | Crashes | lossy | MergeResolutions},
    };
}

inline Mix knownMix(const QString& name)
{
    for (const Mix& mix : knownMixes())
        if (mix.name == name)
            return mix;
    return {};
}

class ConvergenceRun {
public:
    ConvergenceRun(Network& net, const Mix& mix, quint32 seed) : m_net(net), m_mix(mix), m_seed(seed), m_rng(seed) {}

    // Empty when everything held; otherwise the first fault found, with the
    // seed to replay it.
    QString run(int steps)
    {
        m_net.reset();
        if (!m_net.ready())
            return fail(QStringLiteral("the stores did not open"));
        setUp();
        for (m_step = 0; m_step < steps; ++m_step)
            step();
        return finish();
    }

    const QStringList& log() const { return m_log; }
    // Conflicts shown where one side held every line of the other, in order.
    const QStringList& needless() const { return m_needless; }

private:
    struct Token {
        QString pageId;
        // When it was typed, or last held in a version a user changed: a
        // deletion before that does not take it.
        qint64 heldAt = 0;
    };

    int pick(int count) { return count <= 1 ? 0 : int(std::uniform_int_distribution<int>(0, count - 1)(m_rng)); }
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(m_rng) < p; }
    bool on(unsigned op) const { return (m_mix.operations & op) != 0; }

    void note(const QString& what)
    {
        m_log << QStringLiteral("%1: %2").arg(m_step).arg(what);
        if (m_log.size() > 60)
            m_log.removeFirst();
    }

    QString fail(const QString& symptom) const
    {
        return QStringLiteral("seed=%1 mix=\"%2\" step=%3: %4").arg(m_seed).arg(m_mix.name).arg(m_step).arg(symptom);
    }

    QString newToken(const QString& pageId)
    {
        const QString word = QStringLiteral("w%1").arg(++m_tokenCount);
        m_tokens.insert(word, Token{pageId, clock_ms()});
        return word;
    }

    static QStringList tokensIn(const QString& text)
    {
        static const QRegularExpression word(QStringLiteral("\\bw\\d+\\b"));
        QStringList out;
        for (auto it = word.globalMatch(text); it.hasNext();)
            out << it.next().captured(0);
        return out;
    }

    void removeTokens(const QString& text, const QString& keptText = QString())
    {
        const QStringList keptTokens = tokensIn(keptText);
        const QSet<QString> kept(keptTokens.cbegin(), keptTokens.cend());
        for (const QString& t : tokensIn(text))
            if (!kept.contains(t))
                m_removed.insert(t);
    }

    QString baseText(const QString& label)
    {
        QStringList lines;
        for (int i = 0; i < 10; ++i)
            lines << QStringLiteral("%1 line %2").arg(label).arg(i + 1);
        return lines.join(QLatin1Char('\n'));
    }

    QString pageIdFor(int n) const { return QStringLiteral("00000000-0000-4000-9000-%1").arg(n, 12, 10, QLatin1Char('0')); }

    void setUp()
    {
        for (int p = 0; p < 4; ++p) {
            const int owner = p % m_mix.devices;
            const QString id = m_net.createPage(owner, pageIdFor(++m_pageCount), QStringLiteral("Page %1").arg(p));
            m_owner.insert(id, owner);
            m_net.store(owner).savePageContentMarkdown(id, baseText(QStringLiteral("page %1").arg(p)));
            titled(owner, id);
        }
        for (int a = 0; a < m_mix.devices; ++a)
            for (int b = a + 1; b < m_mix.devices; ++b)
                m_net.connect(a, b);
        m_net.settle();
    }

    QStringList pagesOn(int device) const
    {
        QStringList ids;
        QSqlQuery q = m_net.node(device).exec(QStringLiteral("SELECT id FROM pages ORDER BY id"));
        while (q.next())
            ids << q.value(0).toString();
        return ids;
    }

    // A page this device's user may touch, or empty.
    QString pagePicked(int device)
    {
        QStringList ids = pagesOn(device);
        if (on(OwnPagesOnly)) {
            QStringList own;
            for (const QString& id : ids)
                if (m_owner.value(id, -1) == device)
                    own << id;
            ids = own;
        }
        return ids.isEmpty() ? QString() : ids.at(pick(int(ids.size())));
    }

    QVariant stamp(int device, const QString& pageId) const
    {
        return m_net.node(device).scalar(QStringLiteral("SELECT updated_at FROM pages WHERE id = ?"), {pageId});
    }

    // The page's title as a user just set it here, with the version's time:
    // of concurrent titles the newest version's stands.
    void titled(int device, const QString& pageId)
    {
        const QString at = stamp(device, pageId).toString();
        const QString title =
            m_net.node(device).scalar(QStringLiteral("SELECT title FROM pages WHERE id = ?"), {pageId}).toString();
        TitleSet& last = m_titles[pageId];
        if (at > last.at)
            last = TitleSet{at, title, false};
        else if (at == last.at && title != last.title)
            last.tied = true;
    }

    // A user changes the page as this text shows it: what it holds is part
    // of a version made now.
    void changed(const QString& pageId, const QString& text)
    {
        const qint64 now = clock_ms();
        m_changedAt.insert(pageId, now);
        for (const QString& t : tokensIn(text))
            if (const auto it = m_tokens.find(t); it != m_tokens.end() && it->pageId == pageId)
                it->heldAt = now;
    }

    void editLines(int device, const QString& pageId)
    {
        vorn::ui::DataStore& store = m_net.store(device);
        changed(pageId, store.getPageContentMarkdown(pageId));
        QStringList lines = store.getPageContentMarkdown(pageId).split(QLatin1Char('\n'));
        QList<int> typed;
        for (int i = 0; i < lines.size(); ++i)
            if (!tokensIn(lines.at(i)).isEmpty())
                typed << i;
        const int kind = typed.isEmpty() ? 0 : pick(4);
        if (kind <= 1) {
            const QString word = newToken(pageId);
            lines.insert(pick(int(lines.size()) + 1), word);
            note(QStringLiteral("%1 adds %2 to %3").arg(device).arg(word, pageId.right(3)));
        } else if (kind == 2) {
            const int at = typed.at(pick(int(typed.size())));
            const QString word = newToken(pageId);
            removeTokens(lines.at(at));
            note(QStringLiteral("%1 changes %2 to %3 on %4").arg(device).arg(lines.at(at), word, pageId.right(3)));
            lines[at] = word;
        } else {
            const int at = typed.at(pick(int(typed.size())));
            removeTokens(lines.at(at));
            note(QStringLiteral("%1 removes %2 from %3").arg(device).arg(lines.at(at), pageId.right(3)));
            lines.removeAt(at);
        }
        store.savePageContentMarkdown(pageId, lines.join(QLatin1Char('\n')));
    }

    void userAction(int device)
    {
        QList<unsigned> kinds;
        for (unsigned op : {EditLines, EditLines, EditLines, EditTitles, MovePages, CreatePages, DeletePages})
            if (on(op))
                kinds << op;
        if (kinds.isEmpty())
            return;
        const unsigned kind = kinds.at(pick(int(kinds.size())));
        if (kind == CreatePages) {
            const QStringList ids = pagesOn(device);
            const QString parent = chance(0.5) && !ids.isEmpty() ? ids.at(pick(int(ids.size()))) : QString();
            if (on(OwnPagesOnly) && !parent.isEmpty() && m_owner.value(parent, -1) != device)
                return;
            const QString id = m_net.createPage(device, pageIdFor(++m_pageCount),
                                                QStringLiteral("New %1").arg(m_pageCount), parent);
            if (id.isEmpty())
                return;
            m_owner.insert(id, device);
            m_changedAt.insert(id, clock_ms());
            if (!parent.isEmpty())
                m_parents[id].insert(parent);
            const QString word = newToken(id);
            m_net.store(device).savePageContentMarkdown(id, baseText(QStringLiteral("new")) + QLatin1Char('\n') + word);
            titled(device, id);
            note(QStringLiteral("%1 creates %2 under %3 with %4").arg(device).arg(id.right(3), parent.right(3), word));
            return;
        }
        const QString pageId = pagePicked(device);
        if (pageId.isEmpty())
            return;
        vorn::ui::DataStore& store = m_net.store(device);
        switch (kind) {
        case EditLines:
            editLines(device, pageId);
            break;
        case EditTitles: {
            const QString title = QStringLiteral("Title %1").arg(++m_titleCount);
            changed(pageId, store.getPageContentMarkdown(pageId));
            store.renamePage(pageId, title);
            titled(device, pageId);
            note(QStringLiteral("%1 renames %2 to %3").arg(device).arg(pageId.right(3), title));
            break;
        }
        case MovePages: {
            const QStringList ids = pagesOn(device);
            QString parent = chance(0.3) ? QString() : ids.at(pick(int(ids.size())));
            if (parent == pageId)
                parent.clear();
            const QVariant before = stamp(device, pageId);
            const bool moved = store.movePageSubtree(pageId, parent, parent.isEmpty() ? store.defaultNotebookId() : QString());
            // A move to where the page already is makes no version.
            if (moved && stamp(device, pageId) != before)
                changed(pageId, store.getPageContentMarkdown(pageId));
            if (moved && !parent.isEmpty())
                m_parents[pageId].insert(parent);
            note(QStringLiteral("%1 moves %2 under %3 %4").arg(device).arg(pageId.right(3), parent.right(3),
                                                                       moved ? QString() : QStringLiteral("(refused)")));
            break;
        }
        case DeletePages: {
            // The user deletes what this device shows: the page and the
            // pages below it here.
            QStringList subtree{pageId};
            for (int i = 0; i < subtree.size(); ++i) {
                QSqlQuery q = m_net.node(device).exec(QStringLiteral("SELECT id FROM pages WHERE parent_id = ?"),
                                                      {subtree.at(i)});
                while (q.next())
                    if (const QString child = q.value(0).toString(); !subtree.contains(child))
                        subtree << child; // a parent loop ends the walk
            }
            for (const QString& id : subtree)
                m_deletedAt.insert(id, clock_ms());
            store.deletePageSubtrees({pageId});
            note(QStringLiteral("%1 deletes %2 (%3 pages)").arg(device).arg(pageId.right(3)).arg(subtree.size()));
            break;
        }
        default:
            break;
        }
    }

    void step()
    {
        m_net.advance(1 + pick(700));
        const int n = m_mix.devices;
        const int a = pick(n);
        int b = pick(n - 1);
        if (b >= a)
            ++b;
        const int roll = pick(100);
        if (roll < 34) {
            userAction(a);
        } else if (roll < 50) {
            if (on(Crashes) && chance(0.2)) {
                note(QStringLiteral("%1 killed after a send").arg(a));
                m_net.crashAfterSend(a);
            } else {
                m_net.send(a);
            }
        } else if (roll < 72) {
            int count = 1 + pick(3);
            while (count-- > 0 && m_net.deliver(a, b)) {
            }
        } else if (roll < 82) {
            m_net.flush(a);
        } else if (roll < 89) {
            if (!m_net.linked(a, b)) {
                note(QStringLiteral("connect %1-%2").arg(a).arg(b));
                m_net.connect(a, b);
            }
        } else if (roll < 94) {
            if (m_net.linked(a, b)) {
                note(QStringLiteral("drop %1-%2 (lost %3+%4)").arg(a).arg(b).arg(m_net.queued(a, b)).arg(m_net.queued(b, a)));
                m_net.drop(a, b);
            }
        } else if (roll < 98) {
            if (on(LoseMessages) && m_net.lose(a, b))
                note(QStringLiteral("lost %1->%2").arg(a).arg(b));
        } else if (on(Restarts)) {
            note(QStringLiteral("restart %1").arg(a));
            m_net.restart(a);
        }
    }

    void reconnectAll()
    {
        for (int a = 0; a < m_mix.devices; ++a)
            for (int b = a + 1; b < m_mix.devices; ++b) {
                m_net.drop(a, b);
                m_net.connect(a, b);
            }
    }

    // Every conflict shown on device `d` is decided by its user: one side
    // kept, what only the other side (or the page, edited since) held is
    // resolved away; or, in a merging mix, both sides merged, which resolves
    // nothing away.
    int resolveOn(int d)
    {
        int resolved = 0;
        {
            acting_node() = d;
            vorn::ui::DataStore& store = m_net.store(d);
            for (const QVariant& element : store.getPageConflicts()) {
                const QString pageId = element.toMap().value(QStringLiteral("pageId")).toString();
                {
                    const QVariantMap shown = store.getPageConflict(pageId);
                    const QStringList l = shown.value(QStringLiteral("localContentMarkdown")).toString().split(QLatin1Char('\n'));
                    const QStringList r = shown.value(QStringLiteral("remoteContentMarkdown")).toString().split(QLatin1Char('\n'));
                    auto within = [](const QStringList& small, const QStringList& large) {
                        qsizetype at = 0;
                        for (const QString& line : large)
                            if (at < small.size() && small[at] == line)
                                ++at;
                        return at == small.size();
                    };
                    // A merged text awaiting acceptance holds both sides by design.
                    const bool awaiting = !shown.value(QStringLiteral("mergedAt")).toString().isEmpty();
                    if (!awaiting && (within(l, r) || within(r, l)))
                        m_needless << QStringLiteral("step %1 device %2 page %3 (local %4 | remote %5)")
                                          .arg(m_step)
                                          .arg(d)
                                          .arg(pageId.right(3), l.join(QLatin1Char('/')), r.join(QLatin1Char('/')));
                }
                if (on(MergeResolutions)) {
                    note(QStringLiteral("%1 resolves %2 by merge").arg(d).arg(pageId.right(3)));
                    const QVariantMap sides = store.getPageConflict(pageId);
                    store.resolvePageConflict(pageId, QStringLiteral("merge"));
                    changed(pageId, store.getPageContentMarkdown(pageId));
                    // Only a merged title of both sides' is one the user chose.
                    const QString merged = m_net.node(d)
                                               .scalar(QStringLiteral("SELECT title FROM pages WHERE id = ?"), {pageId})
                                               .toString();
                    if (merged != sides.value(QStringLiteral("localTitle")).toString()
                        && merged != sides.value(QStringLiteral("remoteTitle")).toString())
                        titled(d, pageId);
                    ++resolved;
                    continue;
                }
                const QVariantMap conflict = store.getPageConflict(pageId);
                const bool keepLocal = chance(0.5);
                const QString local = conflict.value(QStringLiteral("localContentMarkdown")).toString();
                const QString remote = conflict.value(QStringLiteral("remoteContentMarkdown")).toString();
                const QString kept = keepLocal ? local : remote;
                removeTokens(keepLocal ? remote : local, kept);
                removeTokens(store.getPageContentMarkdown(pageId), kept);
                // The choice is a version made now.
                changed(pageId, kept);
                note(QStringLiteral("%1 resolves %2 keeping %3").arg(d).arg(pageId.right(3),
                                                                        keepLocal ? QStringLiteral("local") : QStringLiteral("remote")));
                // Keeping a side's text is no rename: the newest title stands.
                store.resolvePageConflict(pageId, keepLocal ? QStringLiteral("local") : QStringLiteral("remote"));
                ++resolved;
            }
        }
        return resolved;
    }

    // In a merging mix, the resolutions of `devices` leave at once, a send
    // may be lost on a link after its device marked it sent, and the rest
    // arrives. False when sync does not go quiet.
    bool sendResolutions(const QList<int>& devices)
    {
        if (!on(MergeResolutions))
            return true;
        for (int d : devices) {
            m_net.send(d);
            for (int peer = 0; peer < m_mix.devices; ++peer)
                if (peer != d && chance(0.5) && m_net.lose(d, peer))
                    note(QStringLiteral("lost %1->%2 after resolving").arg(d).arg(peer));
        }
        return m_net.settle();
    }

    // Empty when every page reaches the top of the tree through stored
    // parents; otherwise the pages that do not (in a cycle, or below a
    // parent that is not stored). A parent deleted after its last change
    // may be held by no device any more: the tree shows its kept child at
    // the top (a parent changed after its deletion must return, which the
    // run checks apart).
    QString brokenTree(int device) const
    {
        QHash<QString, QString> parentOf;
        QSqlQuery q = m_net.node(device).exec(QStringLiteral("SELECT id, IFNULL(parent_id, '') FROM pages"));
        while (q.next())
            parentOf.insert(q.value(0).toString(), q.value(1).toString());
        QSqlQuery gone = m_net.node(device).exec(QStringLiteral("SELECT page_id FROM deleted_pages"));
        while (gone.next())
            if (m_deletedAt.contains(gone.value(0).toString()) && !parentOf.contains(gone.value(0).toString()))
                parentOf.insert(gone.value(0).toString(), QString());
        QStringList outside;
        for (auto it = parentOf.cbegin(); it != parentOf.cend(); ++it) {
            QString at = it.key();
            QSet<QString> seen;
            while (!at.isEmpty() && parentOf.contains(at) && !seen.contains(at)) {
                seen.insert(at);
                at = parentOf.value(at);
            }
            if (!at.isEmpty())
                outside << QStringLiteral("%1 (%2)").arg(it.key().right(3),
                                                        parentOf.contains(at)
                                                            ? QStringLiteral("in a cycle")
                                                            : QStringLiteral("parent %1 missing").arg(at.right(3)));
        }
        if (outside.isEmpty())
            return QString();
        outside.sort();
        return QStringLiteral("pages outside the tree on device %1: %2").arg(device).arg(outside.join(", "));
    }

    // Whether the page, or a page it was ever placed under, was deleted at
    // or after `since`.
    bool deletedSince(const QString& pageId, qint64 since) const
    {
        QStringList look{pageId};
        QSet<QString> seen{pageId};
        for (qsizetype i = 0; i < look.size(); ++i) {
            const auto deleted = m_deletedAt.constFind(look.at(i));
            if (deleted != m_deletedAt.cend() && *deleted >= since)
                return true;
            for (const QString& parent : m_parents.value(look.at(i)))
                if (!seen.contains(parent)) {
                    seen.insert(parent);
                    look << parent;
                }
        }
        return false;
    }

    QString finish()
    {
        m_step = -1;
        note(QStringLiteral("final connection"));
        reconnectAll();
        if (!m_net.settle())
            return fail(QStringLiteral("sync does not go quiet after the final connection"));
        // First every user resolves at one instant; then one device after
        // another, each seeing what the others' choices left. Choices made at
        // one instant, each a different side, are new concurrent versions,
        // rightly conflicts again: repeated every round, three devices would
        // never run out of them.
        for (int round = 0; round < 6; ++round) {
            const bool together = round == 0;
            int resolved = 0;
            QList<int> resolvers;
            for (int d = 0; d < m_mix.devices; ++d) {
                const int here = resolveOn(d);
                resolved += here;
                if (here == 0)
                    continue;
                resolvers << d;
                if (together)
                    continue;
                if (!sendResolutions({d}))
                    return fail(QStringLiteral("sync does not go quiet after resolving conflicts"));
                reconnectAll();
                if (!m_net.settle())
                    return fail(QStringLiteral("sync does not go quiet after resolving conflicts"));
            }
            if (resolved == 0)
                break;
            if (together) {
                if (!sendResolutions(resolvers))
                    return fail(QStringLiteral("sync does not go quiet after resolving conflicts"));
                reconnectAll();
                if (!m_net.settle())
                    return fail(QStringLiteral("sync does not go quiet after resolving conflicts"));
            }
        }
        for (int d = 0; d < m_mix.devices; ++d)
            if (m_net.node(d).conflictCount() > 0)
                return fail(QStringLiteral("device %1 still shows %2 conflicts after six rounds of resolving")
                                .arg(d)
                                .arg(m_net.node(d).conflictCount()));
        const QStringList reference = m_net.node(0).dump();
        for (int d = 1; d < m_mix.devices; ++d) {
            const QStringList other = m_net.node(d).dump();
            if (other != reference) {
                QStringList diff;
                for (const QString& line : reference)
                    if (!other.contains(line))
                        diff << QStringLiteral("0: ") + line;
                for (const QString& line : other)
                    if (!reference.contains(line))
                        diff << QStringLiteral("%1: ").arg(d) + line;
                return fail(QStringLiteral("stores differ (devices 0 and %1):\n  %2").arg(d).arg(diff.join("\n  ")));
            }
        }
        if (const QString broken = brokenTree(0); !broken.isEmpty())
            return fail(broken);
        // A page a user changed after every deletion that reached it stays.
        QStringList gone;
        for (auto it = m_changedAt.cbegin(); it != m_changedAt.cend(); ++it)
            if (!deletedSince(it.key(), *it) && !m_net.node(0).hasPage(it.key()))
                gone << it.key().right(3);
        if (!gone.isEmpty()) {
            gone.sort();
            return fail(QStringLiteral("pages changed after their deletion are gone: %1").arg(gone.join(", ")));
        }
        // A title lost to a move (or anything else) that was not newer.
        QStringList renamesLost;
        for (auto it = m_titles.cbegin(); it != m_titles.cend(); ++it) {
            const QDateTime at = vorn::ui::parse_timestamp(it->at);
            if (it->tied || !at.isValid() || deletedSince(it.key(), at.toMSecsSinceEpoch())
                || !m_net.node(0).hasPage(it.key()))
                continue;
            const QString title =
                m_net.node(0).scalar(QStringLiteral("SELECT title FROM pages WHERE id = ?"), {it.key()}).toString();
            if (title != it->title)
                renamesLost << QStringLiteral("%1 (\"%2\", not \"%3\")").arg(it.key().right(3), title, it->title);
        }
        if (!renamesLost.isEmpty()) {
            renamesLost.sort();
            return fail(QStringLiteral("titles lost: %1").arg(renamesLost.join(QStringLiteral(", "))));
        }
        QSet<QString> present;
        for (const QString& id : pagesOn(0))
            for (const QString& t : tokensIn(m_net.node(0).text(id)))
                present.insert(t);
        QStringList lost;
        for (auto it = m_tokens.cbegin(); it != m_tokens.cend(); ++it) {
            if (m_removed.contains(it.key()) || present.contains(it.key()))
                continue;
            // Its page (or a page above it) deleted after the line was last
            // held in a version a user made: the deletion takes it, also when
            // the deleting device had not seen the line or the page. A
            // version made after the deletion may bring the page back
            // without it.
            if (deletedSince(it->pageId, it->heldAt))
                continue;
            lost << QStringLiteral("%1 (page %2)").arg(it.key(), it->pageId.right(3));
        }
        if (!lost.isEmpty()) {
            lost.sort();
            return fail(QStringLiteral("typed lines lost: %1\n  pages:\n  %2")
                            .arg(lost.join(QStringLiteral(", ")), reference.join(QStringLiteral("\n  "))));
        }
        return QString();
    }

    Network& m_net;
    Mix m_mix;
    quint32 m_seed;
    std::mt19937 m_rng;
    int m_step = 0;
    int m_tokenCount = 0;
    int m_pageCount = 0;
    int m_titleCount = 0;
    QHash<QString, Token> m_tokens;
    QSet<QString> m_removed;
    QHash<QString, int> m_owner;
    QHash<QString, qint64> m_deletedAt;
    // When a user last changed each page (text, title or place).
    QHash<QString, qint64> m_changedAt;
    // Every parent each page was given, by its creation or a move.
    QHash<QString, QSet<QString>> m_parents;
    struct TitleSet {
        QString at;
        QString title;
        // Two titles set under one time: either may stand.
        bool tied = false;
    };
    QHash<QString, TitleSet> m_titles;
    QStringList m_log;
    QStringList m_needless;
};

} // namespace sync_net
