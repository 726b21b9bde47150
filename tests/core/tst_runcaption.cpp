#include "core/check/runcaption.h"

#include <QTest>

class TestRunCaption : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void captions_data();
    void captions();
    void noTimeZoneInAnyLocale();
};

void TestRunCaption::captions_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("stop");

    QTest::newRow("en_US") << QStringLiteral("en_US") << QStringLiteral("Vandrel > Start: 12/22/26 9:05:07 AM")
                           << QStringLiteral("Vandrel > Start: 12/22/26 9:05:07 AM- Stop: 12/22/26 "
                                             "11:30:00 AM");
    QTest::newRow("de_DE") << QStringLiteral("de_DE") << QStringLiteral("Vandrel > Start: 22.12.26 09:05:07")
                           << QStringLiteral("Vandrel > Start: 22.12.26 09:05:07- Stop: 22.12.26 11:30:00");
}

void TestRunCaption::captions()
{
    QFETCH(QString, locale);
    const QLocale l(locale);
    const QDateTime start(QDate(2026, 12, 22), QTime(9, 5, 7));
    const QDateTime stop(QDate(2026, 12, 22), QTime(11, 30, 0));
    const QString startCaption = vandrel::runStartCaption(start, l);
    QTEST(startCaption, "start");
    QTEST(vandrel::runStopCaption(startCaption, stop, l), "stop");
}

void TestRunCaption::noTimeZoneInAnyLocale()
{
    // Whatever the user's formats, the moment reads the same in any zone.
    const QDateTime local(QDate(2026, 6, 1), QTime(13, 14, 15), Qt::LocalTime);
    const QDateTime utc(QDate(2026, 6, 1), QTime(13, 14, 15), Qt::UTC);
    for (const QLocale &l : QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyCountry)) {
        const QString text = vandrel::dateTimeText(local, l);
        QVERIFY2(text == vandrel::dateTimeText(utc, l), qPrintable(l.name() + u' ' + text));
        QVERIFY2(!text.contains(QStringLiteral("()")), qPrintable(l.name() + u' ' + text));
    }
}

QTEST_GUILESS_MAIN(TestRunCaption)
#include "tst_runcaption.moc"
