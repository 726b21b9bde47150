#include <QIcon>
#include <QImage>
#include <QSet>
#include <QTest>

namespace {

QString sourceFile(const char *name)
{
    return QStringLiteral(VANDREL_SOURCE_DIR "/res/icons/") + QLatin1StringView(name);
}

} // namespace

// The icons the program carries and the ones it installs for the desktop.
class TestIcons : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void applicationIcon_data();
    void applicationIcon();
    void trayFramesAnimate();
};

void TestIcons::applicationIcon_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("size");

    QTest::newRow("built in") << QStringLiteral(":/icons/vandrel.png") << 32;
    for (int size : {16, 48, 64, 128, 256})
        QTest::addRow("%dx%d", size, size)
            << sourceFile("vandrel-") + QString::number(size) + QStringLiteral(".png") << size;
    QTest::newRow("32x32") << sourceFile("vandrel.png") << 32;
}

void TestIcons::applicationIcon()
{
    QFETCH(QString, file);
    QFETCH(int, size);

    const QImage image(file);
    QVERIFY2(!image.isNull(), qPrintable(file));
    QCOMPARE(image.size(), QSize(size, size));
    QVERIFY(image.hasAlphaChannel());
    // Round, so its corners are see-through and its middle is not.
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(image.pixel(size / 2, size / 2)), 255);
}

void TestIcons::trayFramesAnimate()
{
    QList<QImage> frames;
    for (int i = 1; i <= 4; ++i) {
        const QImage frame(QStringLiteral(":/icons/tray%1.png").arg(i));
        QVERIFY2(!frame.isNull(), qPrintable(QString::number(i)));
        QCOMPARE(frame.size(), QSize(32, 32));
        QSet<QRgb> colours;
        for (int y = 0; y < frame.height(); ++y)
            for (int x = 0; x < frame.width(); ++x)
                colours.insert(frame.pixel(x, y));
        QVERIFY2(colours.size() <= 16, qPrintable(QString::number(colours.size())));
        frames.append(frame);
    }
    // Each frame differs from the one before it, the last from the first.
    for (int i = 0; i < 4; ++i)
        QVERIFY2(frames[i] != frames[(i + 1) % 4], qPrintable(QString::number(i + 1)));
}

QTEST_MAIN(TestIcons)
#include "tst_icons.moc"
