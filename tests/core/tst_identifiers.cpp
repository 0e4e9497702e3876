// Identifiers keep their text form and order; results report which side they hold.
#include "result.h"
#include "uuid.h"

#include <QMutex>
#include <QSet>
#include <QTest>
#include <QThread>

#include <set>

using vorn::Error;
using vorn::Result;
using vorn::Uuid;

class TestIdentifiers : public QObject {
    Q_OBJECT
private slots:
    void nilRoundTrip()
    {
        // A default-made Uuid is all zeros, and the text form groups its 32 digits as 8-4-4-4-12.
        QCOMPARE(QString::fromStdString(Uuid{}.to_string()), QStringLiteral("00000000-0000-0000-0000-000000000000"));
        auto parsed = Uuid::parse("00000000-0000-0000-0000-000000000000");
        QVERIFY(parsed.has_value());
        QVERIFY(parsed->is_nil());
    }

    // Rows with an expected text must parse to it; the others must give no value. The text is
    // compared after a round trip, so it shows the normal form: lower case, with dashes in the
    // usual places.
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected"); // empty: no value
        const QString canonical = "00112233-4455-6677-8899-aabbccddeeff";
        QTest::newRow("canonical") << canonical << canonical;
        QTest::newRow("upper, no dashes") << "00112233445566778899AABBCCDDEEFF" << canonical;
        // Dashes are skipped wherever they stand, and only the digits count. Thus 32 digits in
        // groups of four, or with extra dashes at both ends, are accepted.
        QTest::newRow("dashes elsewhere") << "0011-2233-4455-6677-8899-aabb-ccdd-eeff" << canonical;
        QTest::newRow("many dashes") << "--00112233445566778899aabbccddeeff--" << canonical;
        // The first group has seven digits, which leaves 31 in all. One digit too few or too many
        // must be refused, not padded or cut.
        QTest::newRow("31 digits") << "0112233-4455-6677-8899-aabbccddeeff" << QString();
        QTest::newRow("33 digits") << "000112233-4455-6677-8899-aabbccddeeff" << QString();
        QTest::newRow("braces") << "{00112233-4455-6677-8899-aabbccddeeff}" << QString();
        // The length is right here, but the first pair has no hex digit at all, so there is no
        // value to read from it.
        QTest::newRow("zz pair") << "zz112233-4455-6677-8899-aabbccddeeff" << QString();
        QTest::newRow("empty") << "" << QString();
        // A digit then another character gives that digit, as strtoul reads it.
        QTest::newRow("digit then ?") << "a?112233-4455-6677-8899-aabbccddeeff" << "0a112233-4455-6677-8899-aabbccddeeff";
        // Two characters make one byte: " 5" and "+5" both read as 05, because a leading space or
        // plus sign is accepted before the digit.
        QTest::newRow("space then digit") << " 5112233-4455-6677-8899-aabbccddeeff" << "05112233-4455-6677-8899-aabbccddeeff";
        QTest::newRow("plus then digit") << "+5112233-4455-6677-8899-aabbccddeeff" << "05112233-4455-6677-8899-aabbccddeeff";
    }

    void parse()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const auto id = Uuid::parse(text.toStdString());
        if (expected.isEmpty()) {
            QVERIFY(!id.has_value());
            return;
        }
        QVERIFY(id.has_value());
        QCOMPARE(QString::fromStdString(id->to_string()), expected);
    }

    void generateIsVersion4AndUnique()
    {
        std::set<Uuid> seen;
        for (int i = 0; i < 5000; ++i) {
            const Uuid id = Uuid::generate();
            const std::string text = id.to_string();
            QCOMPARE(text.size(), std::size_t(36));
            // Index 14 is the first digit of the third group (8 + 1 + 4 + 1), where version 4 is
            // marked.
            QCOMPARE(text[14], '4');
            // Index 19 opens the fourth group. Its top two bits are fixed to 10, which leaves 8,
            // 9, a or b.
            QVERIFY(std::string("89ab").find(text[19]) != std::string::npos);
            // insert() reports false for a value already in the set, so a repeated id fails at
            // once.
            QVERIFY(seen.insert(id).second);
            QCOMPARE(Uuid::parse(text), std::optional<Uuid>(id));
        }
    }

    void generateFromThreads()
    {
        QSet<QString> ids;
        QMutex lock;
        QList<QThread*> threads;
        for (int t = 0; t < 8; ++t) {
            // The lambda captures the set and the lock by reference, which holds because all
            // threads are waited for before this function ends.
            threads << QThread::create([&] {
                for (int i = 0; i < 500; ++i) {
                    const QString text = QString::fromStdString(Uuid::generate().to_string());
                    // The lock covers only the insertion. The id is made before it is taken, so
                    // calls to generate() from different threads can overlap.
                    QMutexLocker guard(&lock);
                    ids.insert(text);
                }
            });
            threads.last()->start();
        }
        for (QThread* thread : threads) {
            // A QThread must have finished before it is deleted, and the set may be read without
            // the lock only after the last wait.
            thread->wait();
            delete thread;
        }
        // A set drops duplicates, so the full 4000 entries mean that no two threads produced the
        // same id.
        QCOMPARE(ids.size(), 8 * 500);
    }

    void orderingIsUnsignedBytes()
    {
        Uuid low;
        // 0x7f and 0x80 sit on either side of the sign bit. Compared as signed bytes, 0x80 would
        // be -128 and sort first; as unsigned bytes the order agrees with the text, "7f" before
        // "80".
        low.bytes[0] = 0x7f;
        Uuid high;
        high.bytes[0] = 0x80;
        QVERIFY(low < high);
        QVERIFY(low.to_string() < high.to_string());
        QVERIFY(low != high);
    }

    void hashMatchesFormula()
    {
        // The first byte of each 8-byte half is set, to 1 and 2. Read with the lowest byte first,
        // the halves are the numbers a = 1 and b = 2 used below.
        const Uuid id = *Uuid::parse("01000000-0000-0000-0200-000000000000");
        const std::uint64_t a = 1, b = 2;
        // The first half is mixed into zero, so the xor and the shifts of the general step fall
        // away and only this sum is left.
        std::uint64_t h = a + 0x9e3779b9ULL;
        h ^= b + 0x9e3779b9ULL + (h << 6) + (h >> 2);
        QCOMPARE(std::hash<Uuid>{}(id), static_cast<std::size_t>(h));
    }

    void metaTypeName()
    {
        // The registered name must include the namespace, since code that looks types up by name
        // depends on the exact spelling.
        QCOMPARE(QByteArray(QMetaType::fromType<Uuid>().name()), QByteArray("vorn::Uuid"));
        const QVariant v = QVariant::fromValue(Uuid::generate());
        QVERIFY(v.canConvert<Uuid>());
    }

    void resultUnwrap()
    {
        Result<QString> good(QStringLiteral("ok"));
        QVERIFY(good.is_ok());
        QCOMPARE(good.unwrap(), QStringLiteral("ok"));
        try {
            // Asking for the side that is not held throws, so callers have to check is_ok() or
            // is_err() first.
            good.unwrap_err();
            QFAIL("unwrap_err on success must throw");
        } catch (const std::runtime_error& e) {
            QCOMPARE(QByteArray(e.what()), QByteArray("Result::unwrap_err() called on success"));
        }

        Result<quint16> bad(Error("Port busy"));
        QVERIFY(bad.is_err());
        // An Error made from a message alone has code 0.
        QCOMPARE(bad.unwrap_err().code, 0);
        try {
            bad.unwrap();
            QFAIL("unwrap on error must throw");
        } catch (const std::runtime_error& e) {
            // The exception text carries the error's own message, so a careless unwrap still shows
            // the cause.
            QCOMPARE(QByteArray(e.what()), QByteArray("Result::unwrap() called on error: Port busy"));
        }

        // A Result without a value type is a success when default-made; a failure has to be made
        // through err().
        Result<void> sent;
        QVERIFY(sent.is_ok());
        Result<void> failed = Result<void>::err("Not connected");
        QVERIFY(failed.is_err());
        QCOMPARE(QByteArray::fromStdString(failed.unwrap_err().message), QByteArray("Not connected"));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, failed.unwrap());
    }
};

// Nothing here needs a window system, so a core application without GUI is enough.
QTEST_GUILESS_MAIN(TestIdentifiers)
#include "tst_identifiers.moc"
