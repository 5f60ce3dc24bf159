// The console's colour scheme: the Options menu's choice is kept in the
// console's own key, applied to every part of the window at once (the tree,
// the editors' heads, the bars), and the screenshot mode of the program
// renders either scheme.

#include "console/widgets/ConsoleTheme.h"

#include "ConsoleFixture.h"
#include "console/accounts/AccountsSection.h"
#include "console/accounts/UserPanelBox.h"
#include "console/widgets/ConsoleRegistry.h"
#include "console/widgets/ConsoleStyle.h"
#include "console/monitor/ConnectionChart.h"
#include "console/monitor/VolumePie.h"

#include <QAction>
#include <QCheckBox>
#include <QStyle>
#include <QStyleOptionButton>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMenu>
#include <QProcess>
#include <QSettings>
#include <QStatusBar>
#include <QTest>

namespace kestrova {
namespace {

// The mean lightness of an image, 0 to 255.
int MeanLightness(const QImage& image) {
    qint64 sum = 0;
    qint64 count = 0;
    for (int y = 0; y < image.height(); y += 4) {
        for (int x = 0; x < image.width(); x += 4) {
            sum += QColor(image.pixel(x, y)).lightness();
            ++count;
        }
    }
    return count ? static_cast<int>(sum / count) : 0;
}

class ConsoleThemeTest : public test::ConsoleFixture {
protected:
    void TearDown() override { ApplyConsoleColors(*qApp, false); }
};

TEST_F(ConsoleThemeTest, TheOptionsChoiceIsStoredAndPaintsEveryPart) {
    WriteSettings();
    auto window = Start();
    window->ShowSection(0);
    window->resize(1024, 700);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QMenu* menu = window->findChild<QMenu*>(QStringLiteral("ColorSchemeMenu"));
    ASSERT_NE(menu, nullptr);
    const auto item = [menu](const QString& scheme) {
        for (QAction* a : menu->actions()) {
            if (a->objectName() == QStringLiteral("ColorScheme-") + scheme)
                return a;
        }
        return static_cast<QAction*>(nullptr);
    };
    // A fresh key follows the desktop.
    EXPECT_TRUE(item(QStringLiteral("system"))->isChecked());
    struct Case {
        QString scheme;
        bool dark;
    };
    for (const Case& c :
         {Case{QStringLiteral("dark"), true}, Case{QStringLiteral("light"), false}}) {
        item(c.scheme)->trigger();
        EXPECT_EQ(ConsoleColorsDark(), c.dark);
        EXPECT_TRUE(item(c.scheme)->isChecked());
        // Stored in the console's key, not in the preferences block.
        EXPECT_EQ(QSettings(RegistryFile(), QSettings::IniFormat)
                      .value(QStringLiteral("ColorScheme"))
                      .toString(),
                  c.scheme);
        // The whole window, the tree and the status bar follow.
        QApplication::processEvents();
        for (QWidget* part : {static_cast<QWidget*>(window.get()),
                              static_cast<QWidget*>(window->Accounts().Tree()->viewport()),
                              static_cast<QWidget*>(window->statusBar())}) {
            const int lightness = MeanLightness(part->grab().toImage());
            if (c.dark)
                EXPECT_LT(lightness, 100) << part->objectName().toStdString();
            else
                EXPECT_GT(lightness, 180) << part->objectName().toStdString();
        }
    }
    item(QStringLiteral("dark"))->trigger();
    window.reset();
    // The next start reads the choice back.
    auto again = Start();
    ASSERT_NE(again->findChild<QMenu*>(QStringLiteral("ColorSchemeMenu")), nullptr);
    EXPECT_EQ(again->ColorSchemes().Choice(), ColorSchemeChoice::Dark);
    EXPECT_EQ(ReadColorScheme(Registry()), ColorSchemeChoice::Dark);
}

TEST_F(ConsoleThemeTest, ChartsAndCheckBoxesFollowTheScheme) {
    ConnectionChart chart;
    chart.resize(420, 260);
    VolumePie pie(QStringLiteral("Used"), QStringLiteral("Free"));
    pie.resize(260, 180);
    // The console's own style, as the program installs it.
    ConsoleStyle style;
    QCheckBox box(QStringLiteral("Unchecked"));
    box.setStyle(&style);
    box.resize(120, 30);
    for (const bool dark : {true, false}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        ApplyConsoleColors(*qApp, dark);
        QApplication::processEvents();
        const int chartLightness = MeanLightness(chart.grab().toImage());
        // The pie's card around the slices: its corner.
        const QImage pieImage = pie.grab().toImage();
        const int pieCorner = QColor(pieImage.pixel(3, 3)).lightness();
        if (dark) {
            EXPECT_LT(chartLightness, 100);
            EXPECT_LT(pieCorner, 100);
        } else {
            EXPECT_GT(chartLightness, 180);
            EXPECT_GT(pieCorner, 180);
        }
        // An unchecked box stands out from what is around it: some pixel of
        // its indicator differs clearly from the base colour.
        QStyleOptionButton option;
        option.initFrom(&box);
        const QRect indicator =
            box.style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, &box);
        const QImage boxImage = box.grab().toImage();
        const int base = box.palette().color(QPalette::Base).lightness();
        int contrast = 0;
        for (int y = indicator.top(); y <= indicator.bottom(); ++y)
            for (int x = indicator.left(); x <= indicator.right(); ++x)
                contrast = std::max(contrast, std::abs(QColor(boxImage.pixel(x, y)).lightness() -
                                                       base));
        EXPECT_GT(contrast, 60) << "indicator " << indicator.x() << "," << indicator.y() << " "
                                << indicator.width() << "x" << indicator.height();
    }
}

TEST_F(ConsoleThemeTest, ScreenshotsInEitherScheme) {
    WriteSettings();
    std::map<QString, int> lightness;
    for (const QString& scheme : {QStringLiteral("dark"), QStringLiteral("light")}) {
        const QString out = Scratch(QStringLiteral("shots-") + scheme);
        QProcess console;
        console.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        console.start(QString::fromUtf8(KESTROVA_CONSOLE_EXE),
                      {QStringLiteral("--install"), QString::fromStdString(ProgramDir()),
                       QStringLiteral("--settings"), RegistryFile(),
                       QStringLiteral("--color-scheme"), scheme, QStringLiteral("--screenshot"),
                       out});
        ASSERT_TRUE(console.waitForFinished(60000));
        ASSERT_EQ(console.exitCode(), 0) << console.readAllStandardError().toStdString();
        const QImage shot(QDir(out).filePath(QStringLiteral("2-system.png")));
        ASSERT_FALSE(shot.isNull());
        lightness[scheme] = MeanLightness(shot);
    }
    EXPECT_LT(lightness[QStringLiteral("dark")], 100);
    EXPECT_GT(lightness[QStringLiteral("light")], 180);
    // A scheme the program does not know is refused before anything is drawn.
    QProcess console;
    console.start(QString::fromUtf8(KESTROVA_CONSOLE_EXE),
                  {QStringLiteral("--color-scheme"), QStringLiteral("purple"),
                   QStringLiteral("--screenshot"), Scratch(QStringLiteral("none"))});
    ASSERT_TRUE(console.waitForFinished(60000));
    EXPECT_EQ(console.exitCode(), 2);
    EXPECT_FALSE(QDir(Scratch(QStringLiteral("none"))).exists());
}

} // namespace
} // namespace kestrova
