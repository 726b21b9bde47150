// Signed judge pages: the judge's signing and the checker's check of it, the
// format pinned by a signature computed elsewhere (Python's hmac), and each
// way a proxy may change a page on its way failing the check.
#include "core/check/pagesignature.h"
#include "judge/judgepage.h"
#include "judge/signedpage.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTest>

using Outcome = vandrel::PageSignatureCheck::Outcome;

Q_DECLARE_METATYPE(Outcome)

namespace {

const QByteArray Secret = "sesame";
const QByteArray Nonce = "abc-_9";

vandrel::JudgeRequest sampleRequest()
{
    vandrel::JudgeRequest request;
    request.remoteAddress = "192.0.2.7";
    request.remotePort = 4711;
    request.headers = {{"Host", "judge:8080"}, {"Via", "1.1 a"}};
    return request;
}

QByteArray signedPage(bool json, const QByteArray &nonce = Nonce, const QByteArray &secret = Secret)
{
    const vandrel::JudgeRequest request = sampleRequest();
    const QByteArray page =
        json ? vandrel::judgeJsonPage("Judge page", request) : vandrel::judgeTextPage("Judge page", request);
    return vandrel::signJudgePage(page, json, nonce, secret);
}

QByteArray replaced(QByteArray page, const QByteArray &from, const QByteArray &to)
{
    const qsizetype at = page.indexOf(from);
    return at < 0 ? QByteArray() : page.replace(at, from.size(), to);
}

} // namespace

class TestSignedPage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void format();
    void checked_data();
    void checked();
    void nonces_data();
    void nonces();
    void freshNonces();
    void constantTimeEquality();
};

void TestSignedPage::format()
{
    // The signatures of Python's hmac.new(b"sesame", nonce + b"\n" + signed, sha256).
    QCOMPARE(signedPage(false),
             QByteArray("Judge page\nREMOTE_ADDR=192.0.2.7\nREMOTE_PORT=4711\nHTTP_VIA=1.1 a\nNONCE=abc-_9\n"
                        "SIGNATURE=a4b427a37e31a432cf85e515740857cc2c97f882d0a23e620bdb2c745b73802d\n"));
    const QByteArray json = signedPage(true);
    QCOMPARE(json,
             QByteArray("{\"HTTP_VIA\":\"1.1 a\",\"REMOTE_ADDR\":\"192.0.2.7\",\"REMOTE_PORT\":\"4711\","
                        "\"key\":\"Judge page\",\"NONCE\":\"abc-_9\","
                        "\"SIGNATURE\":\"f7866d6ac6512b2cd21a8d402decd8548a4200ad31308414f0eec6b9e1b6794f\"}\n"));
    // Still one JSON object, with the nonce and signature as members.
    QJsonParseError error{};
    const QJsonObject object = QJsonDocument::fromJson(json, &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(object.value(QStringLiteral("NONCE")).toString(), QStringLiteral("abc-_9"));
    QCOMPARE(object.value(QStringLiteral("REMOTE_ADDR")).toString(), QStringLiteral("192.0.2.7"));
}

void TestSignedPage::checked_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("secret");
    QTest::addColumn<Outcome>("outcome");

    for (const bool json : {false, true}) {
        const QByteArray page = signedPage(json);
        const char *form = json ? "JSON: " : "text: ";
        const auto row = [&](const char *name) -> QTestData & {
            return QTest::newRow((QByteArray(form) + name).constData());
        };
        row("as signed") << page << Secret << Outcome::Good;
        row("another secret") << page << QByteArray("sesame2") << Outcome::Wrong;
        row("unsigned") << (json ? vandrel::judgeJsonPage("Judge page", sampleRequest())
                                 : vandrel::judgeTextPage("Judge page", sampleRequest()))
                        << Secret << Outcome::Missing;
        row("the key phrase changed") << replaced(page, "Judge page", "Judge pagE") << Secret << Outcome::Wrong;
        row("REMOTE_ADDR changed") << replaced(page, "192.0.2.7", "192.0.2.8") << Secret << Outcome::Wrong;
        row("REMOTE_PORT changed") << replaced(page, "4711", "4712") << Secret << Outcome::Wrong;
        row("a header changed") << replaced(page, "1.1 a", "1.1 b") << Secret << Outcome::Wrong;
        row("a header removed") << replaced(page, json ? "\"HTTP_VIA\":\"1.1 a\"," : "HTTP_VIA=1.1 a\n", "") << Secret
                                << Outcome::Wrong;
        row("a line added at the start") << "<script>x</script>\n" + page << Secret << Outcome::Wrong;
        row("a byte added at the end") << page + ' ' << Secret << Outcome::Missing;
        row("a line added at the end") << page + "<script>x</script>\n" << Secret << Outcome::Missing;
        row("the page's nonce changed") << replaced(page, Nonce, "abc-_8") << Secret << Outcome::OtherNonce;
        const qsizetype signatureAt = page.size() - (json ? 67 : 65);
        QByteArray otherSignature = page;
        otherSignature[signatureAt] = page[signatureAt] == '0' ? '1' : '0';
        row("the signature changed") << otherSignature << Secret << Outcome::Wrong;
        QByteArray capitals = page;
        capitals.replace(signatureAt, 64, page.mid(signatureAt, 64).toUpper());
        row("the signature in capitals") << capitals << Secret << Outcome::Missing;
        row("signed for another nonce") << signedPage(json, "older") << Secret << Outcome::OtherNonce;
        row("line ends changed") << QByteArray(page).replace('\n', "\r\n") << Secret << Outcome::Missing;
    }
    QTest::newRow("empty") << QByteArray() << Secret << Outcome::Missing;
    QTest::newRow("only a signature line")
        << QByteArray("SIGNATURE=a4b427a37e31a432cf85e515740857cc2c97f882d0a23e620bdb2c745b73802d\n") << Secret
        << Outcome::Missing;
}

void TestSignedPage::checked()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, secret);
    QFETCH(Outcome, outcome);
    QCOMPARE(vandrel::checkPageSignature(body, Nonce, secret).outcome, outcome);
}

void TestSignedPage::nonces_data()
{
    QTest::addColumn<QByteArray>("nonce");
    QTest::addColumn<bool>("valid");

    QTest::newRow("base64url") << QByteArray("aZ09-_") << true;
    QTest::newRow("one character") << QByteArray("x") << true;
    QTest::newRow("128 characters") << QByteArray(128, 'a') << true;
    QTest::newRow("129 characters") << QByteArray(129, 'a') << false;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("a line feed") << QByteArray("ab\ncd") << false;
    QTest::newRow("a quote") << QByteArray("ab\"cd") << false;
    QTest::newRow("base64's own +/=") << QByteArray("ab+/=") << false;
    QTest::newRow("a byte past ASCII") << QByteArray("ab\xc3\xa9") << false;
}

void TestSignedPage::nonces()
{
    QFETCH(QByteArray, nonce);
    QFETCH(bool, valid);
    QCOMPARE(vandrel::isValidNonce(nonce), valid);
}

void TestSignedPage::freshNonces()
{
    QSet<QByteArray> seen;
    for (int i = 0; i < 1000; ++i) {
        const QByteArray nonce = vandrel::newNonce();
        QCOMPARE(nonce.size(), 22); // 128 bits
        QVERIFY(vandrel::isValidNonce(nonce));
        seen.insert(nonce);
    }
    QCOMPARE(seen.size(), 1000);
}

void TestSignedPage::constantTimeEquality()
{
    QVERIFY(vandrel::equalInConstantTime("", ""));
    QVERIFY(vandrel::equalInConstantTime("abc", "abc"));
    QVERIFY(!vandrel::equalInConstantTime("abc", "abd"));
    QVERIFY(!vandrel::equalInConstantTime("abc", "xbc"));
    QVERIFY(!vandrel::equalInConstantTime("abc", "abcd"));
}

QTEST_GUILESS_MAIN(TestSignedPage)
#include "tst_signedpage.moc"
