#pragma once

// The screenshot tool's registry. Each screen area registers its shots in its
// own source file of this folder (shots_<area>.cpp), so adding an area adds a
// file and touches nothing else:
//
//   static const ShotRegistration shots("chat_screen", [](ShotContext &ctx) {
//       ctx.forEachVariant({...}, [&](const ShotVariant &v) { ... ctx.save(widget,
//       v.fileName("chat_screen")); });
//   });

#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <source_location>

class QPixmap;
class QWidget;

struct ShotVariant {
    bool dark = false;
    QString sizeName; // "wide", "narrow", ...
    QSize size;
    QString language; // "en" or "de"

    // name_light_wide.png, name_dark_narrow_de.png, ...
    QString fileName(const QString &name) const;
};

class ShotContext
{
public:
    explicit ShotContext(QString outDir);

    // The standard variants: light and dark, wide (1100 x 760) and narrow
    // (500 x 820), English; German too when withGerman is set.
    QList<ShotVariant> variants(
        bool withGerman = false, QSize wide = QSize(1100, 760), QSize narrow = QSize(500, 820)) const;
    // Applies the variant's palette and language to the toolkit.
    void apply(const ShotVariant &variant) const;
    void applyLanguage(const ShotVariant &variant) const;
    // Runs events until what shown's window shows has stopped changing: no
    // animation running, no transcript row still waiting for formulas,
    // pictures or pieces, and nothing laid out or painted for two frames. False
    // (and a warning) if that takes more than limitMs.
    // With Motion::ongoing (a running indicator that never stops), only the
    // layout has to stop changing.
    enum class Motion { stops, ongoing };
    static bool settle(QWidget *shown, int limitMs = 10000, Motion motion = Motion::stops);
    // Runs events until done() holds, however long a busy machine takes,
    // asleep between them (the tests' one wait, tests/common/wait_until.h):
    // ctest's limit is the one guard, and a line every minute says where it
    // still waits.
    static void settleUntil(
        const std::function<bool()> &done, std::source_location where = std::source_location::current());
    // Runs what is already posted (layouts, updates) without waiting.
    static void flush();
    // Grabs the widget into outDir/file; false (and a message) on failure.
    bool save(QWidget *widget, const QString &file);
    // The same for a picture put together by the shot from the widgets
    // shown (a window with its popups, say), each of which is checked.
    bool save(const QPixmap &picture, const QString &file, const QList<QWidget *> &shown);

    // With checking on, each widget saved is also checked (layoutFaults);
    // each fault is reported with the shot's name and counts as a failure,
    // but for the texts whose colours are given or still to be mended.
    void setCheckLayouts(bool on) { m_checkLayouts = on; }
    void setCurrentShot(const QString &name) { m_currentShot = name; }

    // A picture the shot could not take (a dialog that never showed, a
    // screen the platform lacks): reported with the shot's name, and the
    // run fails.
    void fail(const QString &what);

    const QStringList &written() const { return m_written; }
    int failures() const { return m_failures; }

private:
    void check(QWidget *widget, const QString &file, const QList<QWidget *> &shownWith = {});
    bool write(const QPixmap &picture, const QString &file);

    QString m_outDir;
    QStringList m_written;
    int m_failures = 0;
    bool m_checkLayouts = false;
    QString m_currentShot;
};

using ShotFunction = std::function<void(ShotContext &)>;

struct ShotDef {
    QString name;
    ShotFunction render;
};

QList<ShotDef> &shotRegistry();

// Renders the shots whose name starts with only (all when empty), every
// shards-th from shard, each from empty stores; a shot that writes no
// picture counts as failed. Returns how many shots ran.
int runShots(ShotContext &ctx, const QList<ShotDef> &shots, const QString &only = {}, int shard = 0,
    int shards = 1, const std::function<void()> &beforeEach = {});

struct ShotRegistration {
    ShotRegistration(QString name, ShotFunction render)
    {
        shotRegistry().append({ std::move(name), std::move(render) });
    }
};
