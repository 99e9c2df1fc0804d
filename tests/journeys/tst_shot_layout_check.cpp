// The shots' layout check finds what a user would see squashed, cut,
// covered or too large, each on a small case made for it, and passes the
// same shapes done right.
#include "shot_layout_check.h"
#include "shot_registry.h"

#include "core/app_localizations.h"
#include "ui/widgets/app_style.h"
#include "ui/widgets/form_scroll_area.h"
#include "ui/widgets/message_dialogs.h"
#include "ui/widgets/small_widgets.h"
#include "ui/widgets/toggle_switch.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

namespace {

// A scrolling form of twelve fields and a column of rows in a scroll area,
// done right or with one of the slips the check names.
bool buildScrolling(const QString &kind, QVBoxLayout *layout)
{
    // The two kinds build the same form and differ just in the class of scroll area, so a
    // difference in what the check finds comes from that area's own gap.
    if (kind == QLatin1String("fieldAgainstBar") || kind == QLatin1String("fieldBesideBar")) {
        // The program's own form area keeps the gap; a plain one does not.
        QScrollArea *scroll = kind == QLatin1String("fieldBesideBar") ? new FormScrollArea : new QScrollArea;
        // The check names a widget by its path, using the object name where one is set and the
        // class name where none is. This name is the "form" in the path that faults_data()
        // expects.
        scroll->setObjectName(QStringLiteral("form"));
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        // Twelve fields need more than 200 px (that would leave under 17 px for a field and its
        // spacing), so the vertical bar appears. Without a bar there would be no gap to measure.
        scroll->setFixedHeight(200);
        auto *content = new QWidget;
        auto *fields = new QVBoxLayout(content);
        // With margins left on, the fields would stand off the bar by themselves and the plain
        // area would pass too. At zero they reach the viewport's right edge, hence the expected "0
        // px".
        fields->setContentsMargins(0, 0, 0, 0);
        for (int i = 0; i < 12; ++i) {
            auto *field = new QLineEdit;
            field->setObjectName(QStringLiteral("field%1").arg(i));
            fields->addWidget(field);
        }
        scroll->setWidget(content);
        layout->addWidget(scroll);
        // The stretch takes the rest of the 600 px page, so the fixed-height area stays at the
        // top.
        layout->addStretch(1);
        return true;
    }
    if (kind == QLatin1String("lastRowCutWithoutBar") || kind == QLatin1String("lastRowCutAtEnd")
        || kind == QLatin1String("lastRowWholeAtEnd")) {
        auto *scroll = new QScrollArea;
        scroll->setObjectName(QStringLiteral("toolList"));
        scroll->setWidgetResizable(true);
        // Sixteen rows at 240 px would get 15 px each with their spacing, which is less than they
        // need, so part of the list lies below the edge in all three kinds.
        scroll->setFixedHeight(240);
        auto *content = new QWidget;
        auto *rows = new QVBoxLayout(content);
        for (int i = 0; i < 16; ++i)
            rows->addWidget(new QLabel(QStringLiteral("get_station_data %1").arg(i)));
        if (kind == QLatin1String("lastRowCutWithoutBar")) {
            // The bar turned off: the rows below the edge can never show.
            scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        } else if (kind == QLatin1String("lastRowCutAtEnd")) {
            // A row placed past the content's end: the scroll stops above it.
            auto *last = new QLabel(QStringLiteral("Not offered by any connected tool server"), content);
            // The fixed height overrides what the rows ask for and ends the scroll range at 16 *
            // 24 = 384. The extra label is a child of content but not in its layout, so it cannot
            // lengthen the content either.
            content->setFixedHeight(16 * 24);
            // The label runs from y = 376 to 396 while the content ends at 384. Scrolled right
            // down, 8 of its 20 px show and 12 stay cut off.
            last->setGeometry(8, 16 * 24 - 8, 300, 20);
        }
        // lastRowWholeAtEnd gets here with nothing changed. It has the same rows and the same cut
        // at the edge, but the bar can bring the last row fully into view, so it has to pass.
        scroll->setWidget(content);
        layout->addWidget(scroll);
        layout->addStretch(1);
        return true;
    }
    // False sends build() on to its own chain of kinds; true means the layout is already filled
    // and build() must add nothing more.
    return false;
}

// The cases: each builds its content into window (a plain page, or a
// dialog when the case is about dialogs); shownWith gets the other windows
// its picture shows (a dialog over it).
void build(const QString &kind, QWidget &window, QList<QWidget *> &shownWith)
{
    // Widgets and layouts added here become children of window, so the caller's window on the
    // stack frees them. That is why the cases can create everything with a bare new.
    auto *layout = new QVBoxLayout(&window);
    if (buildScrolling(kind, layout))
        return;
    // composedPicturesAreChecked() uses this case as its clean background as well, so anything
    // added here has to pass the check there too.
    if (kind == QLatin1String("healthy")) {
        layout->addWidget(new QLabel(QStringLiteral("A label with room for its text")));
        auto *scroll = new QScrollArea;
        scroll->setWidgetResizable(true);
        auto *content = new QLabel(QStringLiteral("Content"));
        content->setMinimumHeight(300);
        scroll->setWidget(content);
        layout->addWidget(scroll, 1);
        // Buttons, a check box and tabs at the sizes their layouts give them.
        auto *row = new QHBoxLayout;
        row->addWidget(new QPushButton(QStringLiteral("OK")));
        row->addWidget(new QPushButton(QStringLiteral("Save Manual Location")));
        row->addWidget(new QCheckBox(QStringLiteral("Remember me on this computer")));
        layout->addLayout(row);
        auto *tabs = new QTabWidget;
        tabs->addTab(new QWidget, QStringLiteral("SFTP Defaults"));
        tabs->addTab(new QWidget, QStringLiteral("E-mail Defaults"));
        layout->addWidget(tabs);
        auto *table = new QTableWidget(2, 2);
        table->setHorizontalHeaderLabels({ QStringLiteral("Name"), QStringLiteral("Status") });
        table->setItem(0, 0, new QTableWidgetItem(QStringLiteral("Weather report")));
        table->setItem(0, 1, new QTableWidgetItem(QStringLiteral("completed")));
        // The columns are sized after the headers and items are in, so that neither is cut. Done
        // earlier, it would measure an empty table.
        table->resizeColumnsToContents();
        layout->addWidget(table);
        // Fields (the first may take the focus) and a divider in the style's lines.
        layout->addWidget(new QLineEdit(QStringLiteral("Anna")));
        layout->addWidget(new QLineEdit(QStringLiteral("anna@example.org")));
        auto *divider = new QFrame;
        divider->setFrameShape(QFrame::HLine);
        layout->addWidget(divider);
    } else if (kind == QLatin1String("cutLabel")) {
        auto *label = new QLabel(QStringLiteral("A label far longer than the width it is given"));
        label->setObjectName(QStringLiteral("narrowLabel"));
        // The label does not wrap, and a fixed width binds the layout, so the text cannot get the
        // room it needs from the 800 px page.
        label->setFixedWidth(40);
        layout->addWidget(label);
        layout->addStretch(1);
    } else if (kind == QLatin1String("squashedScroll")) {
        // A card centred at its scroll box's hint: the old sign-in gate.
        auto *holder = new QWidget;
        auto *centre = new QVBoxLayout(holder);
        auto *scroll = new QScrollArea;
        scroll->setObjectName(QStringLiteral("cardScroll"));
        scroll->setWidgetResizable(true);
        auto *content = new QWidget;
        content->setMinimumSize(300, 450);
        scroll->setWidget(content);
        // The content needs 300 by 450 and the area gets at most 50 by 60: a sixth of the width
        // and less than a seventh of the height can be seen at once.
        scroll->setMaximumSize(50, 60);
        // An aligned item is not stretched to fill its cell, so the area stays small in the middle
        // of a holder with plenty of room.
        centre->addWidget(scroll, 0, Qt::AlignCenter);
        layout->addWidget(holder);
    } else if (kind == QLatin1String("squashedPage")) {
        // A page placed by hand, without a layout to give it its minimum.
        auto *parent = new QWidget;
        auto *page = new QWidget(parent);
        page->setObjectName(QStringLiteral("page"));
        auto *column = new QVBoxLayout(page);
        auto *content = new QWidget;
        content->setMinimumSize(200, 300);
        column->addWidget(content);
        // The column needs 300 px of height plus its margins, but setGeometry() on a child widget
        // is not held to the minimum of that child's layout. The page therefore stays at 60 px,
        // which a layout in parent would have prevented.
        page->setGeometry(0, 0, 200, 60);
        layout->addWidget(parent);
    } else if (kind == QLatin1String("cutButton")) {
        auto *button = new QPushButton(QStringLiteral("Save Manual Location"));
        button->setObjectName(QStringLiteral("saveButton"));
        // The button's text needs more than 70 px. The expected fault quotes the whole text, so
        // the check has to read it from the button and not from what is drawn.
        button->setFixedWidth(70);
        layout->addWidget(button);
        layout->addStretch(1);
    } else if (kind == QLatin1String("cutCheckBox")) {
        auto *box = new QCheckBox(QStringLiteral("2nd Stage LLM Tool Filtering"));
        box->setObjectName(QStringLiteral("filtering"));
        // A maximum is enough here, because the layout may not go above it however much room the
        // page has.
        box->setMaximumWidth(90);
        layout->addWidget(box);
        layout->addStretch(1);
    } else if (kind == QLatin1String("cutTab")) {
        // Squeezed tabs elide their labels.
        auto *tabs = new QTabWidget;
        tabs->setObjectName(QStringLiteral("prefsTabs"));
        // With scroll buttons the bar would keep each tab at full width and scroll the rest out of
        // sight. Turned off, and with eliding on, the two tabs have to shrink into the 180 px set
        // below.
        tabs->tabBar()->setUsesScrollButtons(false);
        tabs->setElideMode(Qt::ElideRight);
        tabs->addTab(new QWidget, QStringLiteral("SFTP Connection Defaults"));
        tabs->addTab(new QWidget, QStringLiteral("E-mail Recipient Defaults"));
        tabs->setFixedWidth(180);
        layout->addWidget(tabs);
    } else if (kind == QLatin1String("cutHeader") || kind == QLatin1String("cutCell")) {
        auto *table = new QTableWidget(3, 2);
        table->setObjectName(QStringLiteral("workflows"));
        // One table serves both kinds. The long text goes either in the header or in the cell, and
        // the other place gets "ok" or "S", which fits the 40 px column, so the fault found
        // belongs to the place under test.
        const bool header = kind == QLatin1String("cutHeader");
        table->setHorizontalHeaderLabels(
            { header ? QStringLiteral("Last run status") : QStringLiteral("S"), QStringLiteral("N") });
        table->setItem(0, 0,
            new QTableWidgetItem(header ? QStringLiteral("ok") : QStringLiteral("completed with warnings")));
        // With wrapping on, the long text could break at its spaces and go on in further lines.
        // Off, it stays on one line and is elided.
        table->setWordWrap(false);
        table->setColumnWidth(0, 40);
        layout->addWidget(table);
    } else if (kind == QLatin1String("cellShortOfItsGrid") || kind == QLatin1String("cellWithItsGrid")) {
        // A wrapping column as wide as its one word's hint: the grid line
        // takes a pixel of the cell, and the word is elided.
        auto *table = new QTableWidget(1, 1);
        table->setObjectName(QStringLiteral("workflows"));
        table->setHorizontalHeaderLabels({ QStringLiteral("Owner") });
        table->setItem(0, 0, new QTableWidgetItem(QStringLiteral("anna@example.org")));
        // The hint is what the cell's text needs, without the grid line. With a hint of 120, a
        // column of 120 leaves the cell 119 and the text is elided, while a column of 121 leaves
        // it the full 120. The hint depends on the font and the style, so it is asked for here and
        // not written as a number.
        const int hint = table->sizeHintForIndex(table->model()->index(0, 0)).width();
        table->setColumnWidth(0, kind == QLatin1String("cellWithItsGrid") ? hint + 1 : hint);
        layout->addWidget(table);
    } else if (kind == QLatin1String("wastedColumn") || kind == QLatin1String("wideTable")) {
        auto *table = new QTableWidget(2, 3);
        table->setObjectName(QStringLiteral("workflows"));
        table->setWordWrap(false);
        table->setHorizontalHeaderLabels(
            { QStringLiteral("Name"), QStringLiteral("Agents"), QStringLiteral("Status") });
        // The two kinds scroll sideways for opposite reasons. In wideTable the cells need their
        // width, which is no fault; in wastedColumn one column holds "short" and takes the room of
        // all the others.
        const bool wasted = kind == QLatin1String("wastedColumn");
        for (int column = 0; column < 3; ++column) {
            table->setItem(0, column,
                new QTableWidgetItem(wasted
                        ? QStringLiteral("short")
                        : QStringLiteral("A cell whose text is long enough to need its room %1")
                              .arg(column)));
        }
        // This has to come before the width of 900 is set below, which it would otherwise undo. A
        // column of 900 is wider than the whole 800 px page, so the columns can no longer all be
        // seen together.
        table->resizeColumnsToContents();
        // A column given far more than it holds pushes the last one out.
        if (wasted)
            table->setColumnWidth(1, 900);
        layout->addWidget(table);
    } else if (kind == QLatin1String("overlap")) {
        // Two widgets put in one cell of a grid.
        auto *grid = new QGridLayout;
        auto *status = new QLabel(QStringLiteral("Connected"));
        status->setObjectName(QStringLiteral("state"));
        auto *name = new QLabel(QStringLiteral("Account server"));
        name->setObjectName(QStringLiteral("server"));
        // Both labels go to row 0, column 0, so the grid gives them the same rectangle and their
        // texts are drawn over each other. The layout itself accepts this without a warning.
        grid->addWidget(name, 0, 0);
        grid->addWidget(status, 0, 0);
        layout->addLayout(grid);
        layout->addStretch(1);
    } else if (kind == QLatin1String("tooLarge") || kind == QLatin1String("fitsSmallScreen")) {
        auto *content = new QWidget;
        // The width is the same in both kinds, so the height alone decides. The dialog is shown at
        // 600 by 700, where even 640 px of content has its room: the fault is about the least size
        // the window can take, not about anything cut at its present size.
        content->setMinimumSize(kind == QLatin1String("tooLarge") ? QSize(560, 640) : QSize(560, 400));
        layout->addWidget(content);
    } else if (kind == QLatin1String("rowsThenRoom")) {
        // Rows of small editors with their buttons in a page that scrolls:
        // the room below the last row is where the next one goes.
        auto *scroll = new QScrollArea;
        scroll->setWidgetResizable(true);
        auto *rows = new QWidget;
        auto *column = new QVBoxLayout(rows);
        for (int i = 0; i < 3; ++i) {
            auto *step = new QPlainTextEdit;
            step->setFixedHeight(40);
            column->addWidget(step);
            column->addWidget(new QPushButton(QStringLiteral("Add step")), 0, Qt::AlignRight);
        }
        column->addStretch(1);
        scroll->setWidget(rows);
        layout->addWidget(scroll, 1);
        layout->addWidget(new QPushButton(QStringLiteral("Apply")));
    } else if (kind == QLatin1String("faintText") || kind == QLatin1String("readableText")) {
        // Grey hint text, white on the brand orange, and a large title in
        // the brand orange (large text needs 3:1 only).
        const bool faint = kind == QLatin1String("faintText");
        window.setStyleSheet(QStringLiteral("QWidget#page { background: white; }"));
        // The sheet's #page selector matches this name, so the white ground goes to the window and
        // not to its children. It also replaces "QWidget" at the start of the fault paths, which
        // is why these rows expect "page/hint" and "page/signIn".
        window.setObjectName(QStringLiteral("page"));
        auto *hint = new QLabel(QStringLiteral("Pre-fill SFTP connection details"));
        hint->setObjectName(QStringLiteral("hint"));
        // On white, #9e9e9e gives about 2.7:1 and #5f5f5f about 6.4:1, one on each side of the
        // 4.5:1 that text of normal size needs.
        hint->setStyleSheet(faint ? QStringLiteral("color: #9e9e9e;") : QStringLiteral("color: #5f5f5f;"));
        layout->addWidget(hint);
        auto *signIn = new QPushButton(QStringLiteral("Sign In"));
        signIn->setObjectName(QStringLiteral("signIn"));
        // White on #EC6607 comes to about 3.2:1, and on #B34700 to about 5.5:1. The button has its
        // own background, so its text has to be measured against that and not against the white
        // page.
        signIn->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; "
                                             "border-radius: 6px; padding: 8px; }")
                                  .arg(faint ? QStringLiteral("#EC6607") : QStringLiteral("#B34700")));
        layout->addWidget(signIn);
        auto *title = new QLabel(QStringLiteral("PalvaneAI Assistant"));
        QFont large = title->font();
        // At 26 px the title counts as large text. Its orange on white is the same 3.2:1 that
        // fails on the button, and readableText expects no fault at all, so that case also holds
        // the lower limit for large text.
        large.setPixelSize(26);
        title->setFont(large);
        title->setStyleSheet(QStringLiteral("color: #EC6607;"));
        layout->addWidget(title);
        // A disabled control may be faint.
        auto *off = new QPushButton(QStringLiteral("Save"));
        off->setEnabled(false);
        layout->addWidget(off);
        layout->addStretch(1);
    } else if (kind == QLatin1String("tileUnderTile") || kind == QLatin1String("faintTileBesideTile")) {
        // A file's tile with its name, and a picture's tile laid over it (a
        // strip rebuilt while the old tile waits to be deleted) or beside it.
        layout->addStretch(1);
        // The layout gets a stretch and nothing else; both tiles are children of the window placed
        // by hand, so the layout cannot pull them apart.
        const bool over = kind == QLatin1String("tileUnderTile");
        auto *file = new QFrame(&window);
        file->setObjectName(QStringLiteral("fileTile"));
        // The selector names the tile, so the border and the ground stay off the label inside it,
        // which is a QFrame by inheritance too.
        file->setStyleSheet(QStringLiteral("#fileTile { background: white; border: 1px solid #9f9f9f; }"));
        file->setGeometry(10, 10, 80, 80);
        auto *fileColumn = new QVBoxLayout(file);
        fileColumn->addStretch(1);
        auto *name = new QLabel(QStringLiteral("station..."), file);
        name->setObjectName(QStringLiteral("tileName"));
        // Under the other tile the name is dark and would read well on its own white ground, so a
        // fault there could come only from measuring it against the tile on top. Beside it,
        // #bdbdbd on white is about 1.9:1 and has to be found although a second tile is near.
        name->setStyleSheet(over ? QStringLiteral("color: #1c1b1f;") : QStringLiteral("color: #bdbdbd;"));
        fileColumn->addWidget(name);
        auto *picture = new QFrame(&window);
        picture->setObjectName(QStringLiteral("pictureTile"));
        picture->setStyleSheet(QStringLiteral("#pictureTile { background: #4f8fc0; }"));
        // The file's tile covers x from 10 to 90. At 10 the picture's tile hides it completely; at
        // 98 there are 8 px between them. The picture's tile was created later, so it lies on top.
        picture->setGeometry(over ? 10 : 98, 10, 80, 80);
    } else if (kind == QLatin1String("faintUnderBarrier") || kind == QLatin1String("barrierWithoutDialog")) {
        // Faint text under a dialog's dimming barrier is not there to be
        // read; a barrier whose dialog the picture leaves out dims the
        // window for nothing, and the text under it counts again.
        auto *hint = new QLabel(QStringLiteral("Pre-fill SFTP connection details"));
        hint->setObjectName(QStringLiteral("hint"));
        hint->setStyleSheet(QStringLiteral("color: #9e9e9e;"));
        layout->addWidget(hint);
        layout->addStretch(1);
        // The dialog opens over the window while the case is still being built, so the window is
        // shown here already. The show() in faults() then finds it visible.
        window.show();
        auto *dialog = new QDialog(&window);
        MessageDialogs::openOverBarrier(dialog, 0.7);
        // The dialog is open over its barrier in both kinds, and the screen is the same. What
        // differs is whether the check is told that the picture includes the dialog, and the
        // result turns on this list alone.
        if (kind == QLatin1String("faintUnderBarrier"))
            shownWith << dialog;
    } else if (kind == QLatin1String("noticeOverInput") || kind == QLatin1String("ringOverInput")) {
        // A notice placed by hand at the window's foot, over the message
        // field; a focus ring lets every click through and covers nothing.
        layout->addStretch(1);
        // The stretch above pushes the field to the window's foot, where the notice is going to
        // lie.
        auto *field = new QLineEdit;
        field->setObjectName(QStringLiteral("messageField"));
        layout->addWidget(field);
        auto *over = new QFrame(&window);
        over->setObjectName(kind == QLatin1String("noticeOverInput") ? QStringLiteral("snackBar")
                                                                     : QStringLiteral("focusRing"));
        // This attribute is the one thing that sets the two kinds apart for the check, besides the
        // name. Size, place and colour are the same, so a ring that took clicks would count as a
        // cover.
        if (kind == QLatin1String("ringOverInput"))
            over->setAttribute(Qt::WA_TransparentForMouseEvents);
        over->setStyleSheet(QStringLiteral("background: #323232;"));
        // The window already has its 800 by 600 when build() runs. From y = 560 the frame covers
        // the last 40 px of the page, where the field is, and the other 8 px fall outside the
        // window.
        over->setGeometry(100, 560, 400, 48);
        over->raise();
    } else if (kind.startsWith(QLatin1String("frame"))) {
        // A framed box whose content is laid over its top edge (as a half
        // pixel at 150 % did), or kept inside it. A sheet up the tree for
        // another kind of widget (the window's progress bars) leaves the
        // box to the style; one that borders frames draws the edge itself.
        if (kind == QLatin1String("frameUnderOtherSheet")
            || kind == QLatin1String("frameCoveredUnderOtherSheet"))
            window.setStyleSheet(QStringLiteral("QProgressBar { background: #50e6ff; border: none; }"));
        if (kind == QLatin1String("frameCoveredUnderFrameSheet"))
            window.setStyleSheet(QStringLiteral("QFrame#box { border: 1px solid #9f9f9f; }"));
        auto *box = new QFrame;
        box->setObjectName(QStringLiteral("box"));
        // StyledPanel leaves the drawing of the edge to the style. That edge is what the check has
        // to find again in the picture.
        box->setFrameShape(QFrame::StyledPanel);
        box->setMinimumHeight(120);
        layout->addWidget(box);
        layout->addStretch(1);
        auto *content = new QLabel(QStringLiteral("Framed content"), box);
        content->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // A label paints no ground of its own, so the box's edge would show through it. Filled in
        // the window's colour, it wipes out the edge without leaving any other mark.
        content->setAutoFillBackground(true);
        QPalette filled = content->palette();
        filled.setColor(QPalette::Window, window.palette().color(QPalette::Window));
        content->setPalette(filled);
        // The box gets its size from the layout when the window is shown. Read before that,
        // contentsRect() would describe a default size and the content would be laid in the wrong
        // place.
        window.show();
        // The capital C matters: it picks frameCovered, frameCoveredUnderOtherSheet and
        // frameCoveredUnderFrameSheet, and leaves frameUnderOtherSheet with its content inside the
        // frame.
        const bool covered = kind.contains(QLatin1String("Covered"));
        // contentsRect() leaves out the frame's own width on each side, so content kept to it
        // touches no edge.
        const QRect inside = box->contentsRect();
        // The covered content starts at y = 0 and not at inside.top(), but keeps its left side,
        // width and height. It hides the top line and leaves the left, right and bottom lines as
        // they were.
        content->setGeometry(covered ? QRect(inside.left(), 0, inside.width(), inside.height()) : inside);
    } else if (kind == QLatin1String("lineInTallBox") || kind == QLatin1String("lineAtTopOfTallBox")) {
        // One result line in a box sized for a long one.
        auto *line = new QLabel(QStringLiteral("[07:00:04] tool get_stations result: []"));
        line->setObjectName(QStringLiteral("fullResult"));
        // A label centres its text vertically by default, so a single line given the whole page
        // hangs in the middle of it. Aligned to the top, the same line in the same tall box is
        // expected to pass.
        if (kind == QLatin1String("lineAtTopOfTallBox"))
            line->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // The stretch factor gives the label all the height that the button leaves over.
        layout->addWidget(line, 1);
        layout->addWidget(new QPushButton(QStringLiteral("Close")), 0, Qt::AlignRight);
    } else if (kind == QLatin1String("lightPageInDark") || kind == QLatin1String("darkPagesInDark")) {
        // Tabs in the dark theme: one page left grey where the other has
        // the theme's background.
        QPalette dark = QApplication::palette();
        // This is the palette of the whole application, not of this window, so it would colour the
        // cases that follow. cleanup() puts the usual one back after the row.
        dark.setColor(QPalette::Window, QColor(0x121212));
        dark.setColor(QPalette::WindowText, QColor(0xE6E1E5));
        QApplication::setPalette(dark);
        auto *tabs = new QTabWidget;
        tabs->setObjectName(QStringLiteral("drawerTabs"));
        const auto page = [](const QString &name, const QColor &ground) {
            auto *w = new QWidget;
            w->setObjectName(name);
            // A child widget paints nothing of its own unless told to fill its ground. Without
            // this the page's colour would be set in the palette but never reach the picture.
            w->setAutoFillBackground(true);
            QPalette p = w->palette();
            p.setColor(QPalette::Window, ground);
            w->setPalette(p);
            return w;
        };
        // helpPage is the first tab added, so it is the one on show. Its ground is (61, 62, 62)
        // against the theme's (18, 18, 18), or exactly the theme's in the case that passes.
        tabs->addTab(page(QStringLiteral("helpPage"),
                         kind == QLatin1String("lightPageInDark") ? QColor(61, 62, 62) : QColor(0x121212)),
            QStringLiteral("Help"));
        tabs->addTab(page(QStringLiteral("toolsPage"), QColor(0x121212)), QStringLiteral("Tools"));
        layout->addWidget(tabs);
    } else if (kind == QLatin1String("ringAwayFromFocus") || kind == QLatin1String("ringAroundFocus")) {
        // The keyboard's ring drawn around the focused field, or left behind.
        auto *first = new QLineEdit;
        first->setObjectName(QStringLiteral("first"));
        auto *second = new QLineEdit;
        second->setObjectName(QStringLiteral("second"));
        layout->addWidget(first);
        layout->addWidget(second);
        layout->addStretch(1);
        // The ring is a child of the window and in no layout, so it stays where it is put below.
        auto *ring = new QWidget(&window);
        ring->setObjectName(QStringLiteral("focusRing"));
        ring->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The window has to be shown and active before the steps below: the fields get their
        // geometry from the layout when it is shown, and setFocus() gives the real keyboard focus
        // only in an active window.
        window.show();
        window.activateWindow();
        (void)QTest::qWaitForWindowActive(&window);
        // The second field has the focus in both kinds; only the ring moves. Left around the first
        // field, it points at a control the keys do not go to.
        second->setFocus();
        QWidget *around = kind == QLatin1String("ringAroundFocus") ? second : first;
        // The ring stands 4 px outside the field on every side. A field at (10, 40) of 300 by 24
        // gets a ring at (6, 36) of 308 by 32.
        ring->setGeometry(around->geometry().adjusted(-4, -4, 4, 4));
        // The ring overlaps its field, so it is raised to be drawn on top of it.
        ring->raise();
        ring->show();
    } else if (kind == QLatin1String("defaultOnHelp") || kind == QLatin1String("defaultOnAction")
        || kind == QLatin1String("defaultOnClose")) {
        // An about box: its help button, or an action among its content,
        // rung as the default where its close button answers it.
        auto *clear = new QPushButton(QStringLiteral("Clear Chat"));
        clear->setObjectName(QStringLiteral("clearChat"));
        layout->addWidget(clear);
        layout->addStretch(1);
        // The button box places its buttons by role and platform, not by the order they are added.
        // The kinds therefore differ in which button is the default, and not in where the buttons
        // are.
        auto *buttons = new QDialogButtonBox;
        QPushButton *help = buttons->addButton(QStringLiteral("App Help"), QDialogButtonBox::HelpRole);
        help->setObjectName(QStringLiteral("appHelp"));
        QPushButton *close = buttons->addButton(QStringLiteral("Close"), QDialogButtonBox::RejectRole);
        layout->addWidget(buttons);
        // Exactly one of the three buttons is made the default. The other two stay in the dialog,
        // so the check has to go by the default mark and not by which buttons exist.
        if (kind == QLatin1String("defaultOnHelp"))
            help->setDefault(true);
        else if (kind == QLatin1String("defaultOnAction"))
            clear->setDefault(true);
        else
            close->setDefault(true);
    } else if (kind == QLatin1String("faintLogLine") || kind == QLatin1String("readableLogLine")) {
        // A log whose warning line has a colour of its own: the orange that
        // reads on white at 3.08:1, or the deep one.
        auto *list = new QListWidget;
        list->setObjectName(QStringLiteral("log"));
        list->addItem(QStringLiteral("[INFO] 09:00:01 | Chat ready"));
        auto *warning = new QListWidgetItem(QStringLiteral("[WARNING] 09:00:02 | Geocode server slow"));
        // This colour belongs to the item and is not in the list's palette, so the check has to
        // look at the items one by one. On white the deep orange reaches about 5.5:1.
        warning->setForeground(kind == QLatin1String("faintLogLine") ? QColor(0xEF6C00) : QColor(0xB34700));
        list->addItem(warning);
        QPalette white = list->palette();
        // The list's ground is its Base colour. Fixing it at white makes the expected ratio of
        // 3.08:1 hold whatever the palette in use says.
        white.setColor(QPalette::Base, Qt::white);
        list->setPalette(white);
        layout->addWidget(list);
        layout->addStretch(1);
    } else if (kind == QLatin1String("faintThumb") || kind == QLatin1String("outlinedThumb")) {
        // A list longer than its box: its scroll bar shows a thumb, in the
        // outline or in a grey a shade off the track.
        auto *list = new QListWidget;
        list->setObjectName(QStringLiteral("log"));
        // Sixty lines cannot fit in the 200 px set below, so the bar has a range to scroll and a
        // thumb that can be measured.
        for (int i = 0; i < 60; ++i)
            list->addItem(QStringLiteral("[INFO] 09:00:%1 | line").arg(i));
        list->setFixedHeight(200);
        if (kind == QLatin1String("faintThumb")) {
            QPalette faint = list->palette();
            // The expected fault shows where the two colours end up: Mid #e4e4e4 is the thumb and
            // Window #f5f5f5 the track, 1.17:1 against each other. outlinedThumb keeps the #707070
            // that casesPalette() sets for Mid.
            faint.setColor(QPalette::Mid, QColor(0xe4, 0xe4, 0xe4));
            faint.setColor(QPalette::Window, QColor(0xf5, 0xf5, 0xf5));
            // The palette goes to the bar alone, so the list's own edge and ground stay as they
            // are and raise no fault of their own.
            list->verticalScrollBar()->setPalette(faint);
        }
        layout->addWidget(list);
        layout->addStretch(1);
    } else if (kind == QLatin1String("faintSwitch") || kind == QLatin1String("outlinedSwitch")) {
        // Two switches, off and on; the off one's track in the outline or
        // in a light grey. A field before them takes the focus.
        layout->addWidget(new QLineEdit(QStringLiteral("Anna")));
        auto *off = new ToggleSwitch(QStringLiteral("Show tool messages"));
        off->setObjectName(QStringLiteral("toolMessages"));
        if (kind == QLatin1String("faintSwitch")) {
            QPalette faint = off->palette();
            // Mid is the colour of the off track, as the expected "#bdbdbd" shows. The outlined
            // kind leaves it at the #707070 of casesPalette().
            faint.setColor(QPalette::Mid, QColor(0xbd, 0xbd, 0xbd));
            off->setPalette(faint);
        }
        auto *on = new ToggleSwitch(QStringLiteral("Auto reset context"));
        // The second switch keeps the application's palette in both kinds, so the outlined kind
        // also holds that a switched-on track passes.
        on->setChecked(true);
        layout->addWidget(off);
        layout->addWidget(on);
        layout->addStretch(1);
    } else if (kind == QLatin1String("plainEnglishInGerman")
        || kind == QLatin1String("borrowedWordsInGerman")) {
        // A text written at its call site, never translated, or a German
        // one with the English words German uses and a model's name.
        AppLocalizations::setCurrentLocale(QLocale(QLocale::German));
        // The English and the German label have the same shape: a sentence, a colon and more text.
        // The German one has "Prompt", "Tools" and a model's name in it, so single foreign words
        // must not be enough for a fault.
        auto *label = new QLabel(kind == QLatin1String("plainEnglishInGerman")
                ? QStringLiteral("Saved API keys could not be read: locked")
                : QStringLiteral("Server nicht erreichbar: gemini-2.5-pro, Prompt und Tools bleiben"));
        label->setObjectName(QStringLiteral("notice"));
        layout->addWidget(label);
        auto *button = new QPushButton(kind == QLatin1String("plainEnglishInGerman")
                ? QStringLiteral("Set the model for each agent")
                : QStringLiteral("Modell für jeden Agenten festlegen"));
        button->setObjectName(QStringLiteral("reload"));
        layout->addWidget(button);
        layout->addStretch(1);
    } else if (kind == QLatin1String("englishInGerman") || kind == QLatin1String("germanInGerman")) {
        AppLocalizations::setCurrentLocale(QLocale(QLocale::German));
        // forLocale() hands out the texts of the language asked for while the current locale stays
        // German. The label thus shows one of the program's own texts in the wrong language,
        // unlike the case above, whose English is written in place.
        const AppLocalizations &texts = AppLocalizations::forLocale(
            QLocale(kind == QLatin1String("englishInGerman") ? QLocale::English : QLocale::German));
        auto *label = new QLabel(texts.scheduleCron());
        label->setObjectName(QStringLiteral("cronLabel"));
        layout->addWidget(label);
        layout->addStretch(1);
    } else if (kind == QLatin1String("faintFieldEdge")) {
        // A field edged in a grey that hardly stands off the ground (after
        // one that takes the focus: a focused field shows the focus colour).
        layout->addWidget(new QLineEdit(QStringLiteral("Anna")));
        auto *field = new QLineEdit(QStringLiteral("anna@example.org"));
        field->setObjectName(QStringLiteral("email"));
        // The grey edge is about 1.5:1 on the field's white ground, half of the 3:1 that the edge
        // of a control needs.
        field->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid #d4d4d4; background: white; }"));
        layout->addWidget(field);
        layout->addStretch(1);
    } else if (kind == QLatin1String("strongDivider") || kind == QLatin1String("lostDivider")) {
        auto *divider = new QFrame;
        divider->setObjectName(QStringLiteral("rule"));
        divider->setFrameShape(QFrame::HLine);
        // A plain line is drawn in the foreground colour, so the sheet's "color" below decides how
        // it looks. A sunken or raised one would take its light and dark shades from the palette.
        divider->setFrameShadow(QFrame::Plain);
        // Both kinds are faults, from opposite sides: #606060 is as strong as the edge of a
        // control, and #ececec is nearly lost on the ground. The divider of the healthy case lies
        // between them and passes.
        divider->setStyleSheet(kind == QLatin1String("strongDivider") ? QStringLiteral("color: #606060;")
                                                                      : QStringLiteral("color: #ececec;"));
        layout->addWidget(divider);
        layout->addStretch(1);
    } else if (kind == QLatin1String("flushButton") || kind == QLatin1String("spacedButton")) {
        // Without margins, and with the stretch at its left, the button meets the dialog's right
        // and bottom edges. The spaced kind keeps the margins the style gives.
        if (kind == QLatin1String("flushButton"))
            layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new QPlainTextEdit, 1);
        auto *row = new QHBoxLayout;
        row->addStretch(1);
        auto *close = new QPushButton(QStringLiteral("Close"));
        close->setObjectName(QStringLiteral("close"));
        row->addWidget(close);
        layout->addLayout(row);
    } else if (kind == QLatin1String("roomInTheWrongColumn") || kind == QLatin1String("roomWellShared")) {
        // A description that wraps beside a column of short counts.
        auto *table = new QTableWidget(2, 2);
        table->setObjectName(QStringLiteral("skills"));
        // Wrapping is what makes the width matter here: a narrow first column costs height,
        // because the description breaks into more lines.
        table->setWordWrap(true);
        table->setHorizontalHeaderLabels({ QStringLiteral("Description"), QStringLiteral("Tools") });
        for (int row = 0; row < 2; ++row) {
            table->setItem(row, 0,
                new QTableWidgetItem(
                    QStringLiteral("Writes the weekly report of every station with its charts")));
            table->setItem(row, 1, new QTableWidgetItem(QStringLiteral("2 tools")));
        }
        if (kind == QLatin1String("roomInTheWrongColumn")) {
            // The description, which wraps, gets 180 px, while "2 tools" gets 380 and uses a small
            // part of it. Together they take 560 px of the 800 px page, so nothing scrolls
            // sideways and the fault is the sharing alone.
            table->setColumnWidth(0, 180);
            table->setColumnWidth(1, 380);
        } else {
            table->resizeColumnsToContents();
        }
        // The height of a row depends on how the text wraps in its column, so the rows are sized
        // after the columns have their final widths.
        table->resizeRowsToContents();
        layout->addWidget(table);
    } else if (kind == QLatin1String("editorLeavesRoom") || kind == QLatin1String("editorFills")) {
        auto *editor = new QPlainTextEdit;
        editor->setObjectName(QStringLiteral("skillContent"));
        layout->addWidget(new QLabel(QStringLiteral("Skill content")));
        if (kind == QLatin1String("editorLeavesRoom")) {
            // The editor is held at 120 px in a dialog 700 px high, and the stretch below it takes
            // the rest. In the other kind the editor gets that room itself.
            editor->setFixedHeight(120);
            layout->addWidget(editor);
            layout->addStretch(1);
        } else {
            layout->addWidget(editor, 1);
        }
        layout->addWidget(new QPushButton(QStringLiteral("Save")));
    }
}

// Decides both the class and the size of the window in faults(): a QDialog of 600 by 700 or a
// plain QWidget of 800 by 600. The expected paths start with that class name, so a new kind
// beginning with "editor" or "defaultOn" has to expect "QDialog/".
bool isDialogCase(const QString &kind)
{
    return kind == QLatin1String("tooLarge") || kind == QLatin1String("fitsSmallScreen")
        || kind.startsWith(QLatin1String("editor")) || kind == QLatin1String("rowsThenRoom")
        || kind == QLatin1String("flushButton") || kind == QLatin1String("spacedButton")
        || kind.startsWith(QLatin1String("defaultOn"));
}

} // namespace

namespace {

// The style's palette with a primary that white text reads on: the cases
// hold the check's rules, not the theme's given colours.
QPalette casesPalette()
{
    // This starts from the style's own palette and not from the current one, so a case that
    // darkened the application leaves no trace in it. The program's style has to be set before the
    // call.
    QPalette palette = QApplication::style()->standardPalette();
    // White on this blue is about 5.7:1, above the 4.5:1 for text of normal size.
    palette.setColor(QPalette::Highlight, QColor(0x15, 0x65, 0xc0));
    // A control's edge (4.5:1 on the window) and a quiet line.
    palette.setColor(QPalette::Mid, QColor(0x70, 0x70, 0x70));
    // Midlight is lighter than Mid by intent: a quiet line has to show, yet not be as strong as
    // the edge of a control.
    palette.setColor(QPalette::Midlight, QColor(0xc8, 0xc8, 0xc8));
    return palette;
}

} // namespace

// Qt Test runs the slots in the order they are declared and calls a slot once for each row of the
// _data slot of the same name. faults() carries most of the cases: a row names a kind, build()
// makes it, layoutFaults() lists what it finds, and the start of a message is compared. The other
// slots test what lies around that: saving pictures, running shots, the English texts that are let
// through, and the titles remembered from one dialog to the next.
class TestShotLayoutCheck : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The check reads pictures of the program's look: its cases are drawn
    // by the program's style, as the screenshots are.
    void initTestCase()
    {
        // The style comes first because casesPalette() asks the application's current style for
        // its standard palette. The application takes over the style object and deletes it.
        QApplication::setStyle(new AppStyle);
        QApplication::setPalette(casesPalette());
    }
    // Runs after each test slot and after each row of the slots with data, so no row inherits the
    // palette, language or titles of the one before.
    void cleanup();
    void faults_data();
    void faults();
    void composedPicturesAreChecked();
    void aShotWithoutItsPictureFailsTheRun();
    void dialogTitlesShareOneSize();
    void englishAllowedOnlyAsNamed_data();
    void englishAllowedOnlyAsNamed();
};

void TestShotLayoutCheck::faults_data()
{
    // A row pairs a kind for build() with the start of the message expected. Kinds may come up
    // twice: faintText, barrierWithoutDialog and plainEnglishInGerman each have two faults, and
    // each of their rows looks for one of them.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("fault"); // empty: none expected
    QTest::addRow("healthy page") << "healthy"
                                  << "";
    QTest::addRow("cut label") << "cutLabel"
                               << "label QWidget/narrowLabel";
    QTest::addRow("squashed scroll area") << "squashedScroll"
                                          << "scroll area QWidget/QWidget/cardScroll";
    // The expected text stops after "is", so whatever the message goes on to say may vary. Other
    // rows end early in the same way, where just the widget and the sort of fault have to be
    // right.
    QTest::addRow("page below its minimum") << "squashedPage"
                                            << "QWidget/QWidget/page is";
    QTest::addRow("cut button") << "cutButton"
                                << "button QWidget/saveButton \"Save Manual Location\"";
    QTest::addRow("cut check box") << "cutCheckBox"
                                   << "button QWidget/filtering";
    QTest::addRow("cut tab") << "cutTab"
                             << "tab QWidget/prefsTabs/qt_tabwidget_tabbar";
    QTest::addRow("cut header") << "cutHeader"
                                << "header QWidget/workflows/QHeaderView \"Last run status\"";
    // This row and the header's row above use the same table, and the message tells the two places
    // apart: the cell by its row and column, the header by its text.
    QTest::addRow("cut cell") << "cutCell"
                              << "cell QWidget/workflows (row 0, column 0)";
    QTest::addRow("cell short of its grid line") << "cellShortOfItsGrid"
                                                 << "cell QWidget/workflows (row 0, column 0) \"anna@";
    QTest::addRow("cell with room for its grid line") << "cellWithItsGrid"
                                                      << "";
    QTest::addRow("table scrolled by a wasted column") << "wastedColumn"
                                                       << "table QWidget/workflows scrolls sideways";
    QTest::addRow("table too wide for its contents") << "wideTable"
                                                     << "";
    QTest::addRow("overlapping widgets") << "overlap"
                                         << "QWidget/server and QWidget/state overlap";
    QTest::addRow("dialog larger than a small screen") << "tooLarge"
                                                       << "window QDialog needs at least";
    QTest::addRow("dialog that fits a small screen") << "fitsSmallScreen"
                                                     << "";
    // The 600x700 is the size faults() gives to dialog cases. A change there has to be made in
    // this text too.
    QTest::addRow("editor leaving its dialog empty") << "editorLeavesRoom"
                                                     << "dialog QDialog (600x700) leaves";
    QTest::addRow("editor filling its dialog") << "editorFills"
                                               << "";
    QTest::addRow("faint hint text") << "faintText"
                                     << "text page/hint";
    // The ratio is about 3.2:1. The text ends at "3.", so the decimals may shift without breaking
    // the row, but a ratio of 2.9 or 4.0 would fail it.
    QTest::addRow("white on the brand orange") << "faintText"
                                               << "text page/signIn \"Sign In\" has a contrast of 3.";
    QTest::addRow("text that reads") << "readableText"
                                     << "";
    QTest::addRow("faint text under a barrier") << "faintUnderBarrier"
                                                << "";
    // The count is part of the text, so a barrier that was counted twice would fail here.
    QTest::addRow("barrier whose dialog is left out") << "barrierWithoutDialog"
                                                      << "1 dimming layer(s) cover QWidget with no dialog";
    QTest::addRow("faint text under a barrier whose dialog is left out") << "barrierWithoutDialog"
                                                                         << "text QWidget/hint";
    QTest::addRow("notice over the message field")
        << "noticeOverInput"
        << "QWidget/snackBar is drawn over the input QWidget/messageField";
    QTest::addRow("focus ring over the message field") << "ringOverInput"
                                                       << "";
    QTest::addRow("one line in a tall box")
        << "lineInTallBox"
        << "text QWidget/fullResult \"[07:00:04] tool get_stations result: []\" floats";
    QTest::addRow("one line at the top of a tall box") << "lineAtTopOfTallBox"
                                                       << "";
    QTest::addRow("light page in the dark theme")
        << "lightPageInDark"
        << "page QWidget/drawerTabs/qt_tabwidget_stackedwidget/helpPage";
    QTest::addRow("dark pages in the dark theme") << "darkPagesInDark"
                                                  << "";
    QTest::addRow("focus ring away from the focus") << "ringAwayFromFocus"
                                                    << "focus ring QWidget/focusRing is drawn around no";
    QTest::addRow("focus ring around the focus") << "ringAroundFocus"
                                                 << "";
    QTest::addRow("default on a help button") << "defaultOnHelp"
                                              << "default button QDialog/QDialogButtonBox/appHelp";
    QTest::addRow("default on an action of the content")
        << "defaultOnAction"
        << "default button QDialog/clearChat \"Clear Chat\" is not in the dialog's bottom row";
    QTest::addRow("default on the close button") << "defaultOnClose"
                                                 << "";
    QTest::addRow("English text in a German picture")
        << "englishInGerman"
        << "text QWidget/cronLabel \"Schedule (Cron) *\" is English in a German picture";
    QTest::addRow("German text in a German picture") << "germanInGerman"
                                                     << "";
    QTest::addRow("English sentence written in place, in a German picture")
        << "plainEnglishInGerman"
        << "text QWidget/notice \"Saved API keys could not be read: locked\" is English in a German "
           "picture";
    QTest::addRow("English button written in place, in a German picture")
        << "plainEnglishInGerman"
        << "text QWidget/reload \"Set the model for each agent\" is English in a German picture";
    QTest::addRow("German text with borrowed words, in a German picture") << "borrowedWordsInGerman"
                                                                          << "";
    // Rows are counted from 0, so the warning, the second item, is row 1. The colours and the
    // ratio are written out in full because the case fixes both the ink and the ground.
    QTest::addRow("log line below 4.5:1 on its list")
        << "faintLogLine"
        << "text QWidget/log (row 1) \"[WARNING] 09:00:02 | Geocode server slow\" has its colour #ef6c00 on "
           "#ffffff, a contrast of 3.08:1";
    QTest::addRow("log line that reads") << "readableLogLine"
                                         << "";
    QTest::addRow("scroll bar thumb below 3:1 on its track")
        << "faintThumb"
        << "scroll bar QWidget/log/qt_scrollarea_vcontainer/QScrollBar has its thumb #e4e4e4 on its track "
           "#f5f5f5, 1.17:1";
    QTest::addRow("scroll bar thumb in the outline") << "outlinedThumb"
                                                     << "";
    QTest::addRow("switch track below 3:1 on its ground")
        << "faintSwitch"
        << "switch QWidget/toolMessages (off) has its track #bdbdbd";
    QTest::addRow("switch tracks in the outline and the primary") << "outlinedSwitch"
                                                                  << "";
    QTest::addRow("text under another tile") << "tileUnderTile"
                                             << "";
    // Light grey on the tile's white is about 1.9:1, so the expected ratio begins with "1.". It
    // shows that the neighbouring tile does not stop the text from being checked.
    QTest::addRow("faint text on a tile beside another")
        << "faintTileBesideTile"
        << "text QWidget/fileTile/tileName \"station...\" has a contrast of 1.";
    QTest::addRow("button flush with the dialog's edges")
        << "flushButton"
        << "button QDialog/close \"Close\" touches the dialog's right and bottom";
    QTest::addRow("button with a margin") << "spacedButton"
                                          << "";
    QTest::addRow("room in the wrong column") << "roomInTheWrongColumn"
                                              << "table QWidget/skills: column 0 \"Description\"";
    QTest::addRow("room shared by need") << "roomWellShared"
                                         << "";
    QTest::addRow("framed box with its edges") << "frameUnderOtherSheet"
                                               << "";
    QTest::addRow("framed box covered at its top") << "frameCovered"
                                                   << "framed box QWidget/box shows no top edge";
    QTest::addRow("framed box covered under a sheet for other widgets")
        << "frameCoveredUnderOtherSheet"
        << "framed box QWidget/box shows no top edge";
    QTest::addRow("framed box whose edge a sheet draws") << "frameCoveredUnderFrameSheet"
                                                         << "";
    QTest::addRow("field edge below 3:1") << "faintFieldEdge"
                                          << "control QWidget/email has an edge of 1.";
    QTest::addRow("divider as strong as an edge") << "strongDivider"
                                                  << "divider QWidget/rule is #606060";
    QTest::addRow("divider that hardly shows") << "lostDivider"
                                               << "divider QWidget/rule hardly shows";
    // The viewport and the content widget, which has no name, both have their place in the path.
    // Giving the content an object name in buildScrolling() would change this text.
    QTest::addRow("field against the scroll bar")
        << "fieldAgainstBar"
        << "field QWidget/form/qt_scrollarea_viewport/QWidget/field0 is 0 px from the scroll bar";
    QTest::addRow("field with a gap before the scroll bar") << "fieldBesideBar"
                                                            << "";
    QTest::addRow("rows cut with the scroll bar turned off")
        << "lastRowCutWithoutBar"
        << "scroll area QWidget/toolList cuts its content at";
    QTest::addRow("last row past the end of the scroll")
        << "lastRowCutAtEnd"
        << "scroll area QWidget/toolList cuts \"Not offered by any connected tool server\" at its end";
    QTest::addRow("last row whole at the end of the scroll") << "lastRowWholeAtEnd"
                                                             << "";
}

void TestShotLayoutCheck::cleanup()
{
    // Some cases make the palette dark or the language German.
    QApplication::setPalette(casesPalette());
    // English is the language the other cases are drawn in; left at German, their labels would
    // count as English text in a German picture.
    AppLocalizations::setCurrentLocale(QLocale(QLocale::English));
    // Titles are remembered between calls of layoutFaults(), and the first one sets the size for
    // those after it. Forgetting them keeps the result of a row independent of the rows before it.
    forgetDialogTitles();
}

void TestShotLayoutCheck::faults()
{
    QFETCH(QString, kind);
    QFETCH(QString, fault);
    // Both windows exist in each row, but only the one chosen below is filled and shown. The
    // contents die with it at the end of the row, and shownWith holds plain pointers without
    // owning them.
    QDialog dialog;
    QWidget page;
    QWidget &window = isDialogCase(kind) ? static_cast<QWidget &>(dialog) : page;
    // The size has to be set before build(), because some cases place widgets by hand against the
    // window's foot or show the window while they are being built.
    window.resize(isDialogCase(kind) ? QSize(600, 700) : QSize(800, 600));
    QList<QWidget *> shownWith;
    build(kind, window, shownWith);
    window.show();
    // Layouts are final and the picture can be drawn only once the window is on the screen; the
    // events still waiting are then handled before the check looks.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();
    const QStringList found = layoutFaults(&window, shownWith);
    // The two kinds of row are not equally strict. A row without an expected text fails on any
    // fault at all and prints the list. A row with one asks for a single message that starts so,
    // and lets others stand beside it.
    if (fault.isEmpty()) {
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
    } else {
        const bool named = std::any_of(
            found.cbegin(), found.cend(), [&fault](const QString &f) { return f.startsWith(fault); });
        // All the faults found are printed with the one that was missed, so a changed wording can
        // be told from a fault that was not found.
        QVERIFY2(
            named, qPrintable(QStringLiteral("none starts with \"%1\":\n%2").arg(fault, found.join('\n'))));
    }
}

void TestShotLayoutCheck::composedPicturesAreChecked()
{
    // A window with a dialog over it, saved as one picture: the dialog's
    // faults count like those of a widget saved on its own.
    QTemporaryDir dir;
    ShotContext ctx(dir.path());
    // Set explicitly, since this test is about faults counted while a picture is saved.
    ctx.setCheckLayouts(true);
    ctx.setCurrentShot(QStringLiteral("composed"));
    QWidget window;
    QList<QWidget *> shownWith;
    build(QStringLiteral("healthy"), window, shownWith);
    window.resize(800, 600);
    // The dialog is a child of window and also lives on the stack. Declared after window, it is
    // destroyed first and takes itself off its parent; the other way round, window would delete an
    // object it does not own.
    QDialog over(&window);
    // Neither of the two kinds adds to shownWith, so it stays empty. The windows in the picture
    // are named in the calls of save() below.
    build(QStringLiteral("cutButton"), over, shownWith);
    window.show();
    over.show();
    QVERIFY(QTest::qWaitForWindowExposed(&over));
    // This draws window and not the dialog, which is a window of its own. One pixmap serves both
    // saves, so the result depends on the windows listed with it.
    QPixmap picture = window.grab();
    // The dialog with its cut button is already open here but not listed, and no failure may come
    // from it.
    QVERIFY(ctx.save(picture, QStringLiteral("clean.png"), { &window }));
    QCOMPARE(ctx.failures(), 0);
    // With the dialog in the list its cut button counts, and the failures go from 0 to 1.
    ctx.save(picture, QStringLiteral("composed.png"), { &window, &over });
    QCOMPARE(ctx.failures(), 1);
}

// A shot that skipped its picture (a dialog that never showed in time)
// fails the run, whether or not it says why; one that took it does not.
void TestShotLayoutCheck::aShotWithoutItsPictureFailsTheRun()
{
    QTemporaryDir dir;
    ShotContext ctx(dir.path());
    QWidget window;
    window.resize(200, 100);
    // The three ways a shot can end: it saves its picture, it returns without one and says
    // nothing, or it reports the failure itself. The first captures window by reference, which
    // holds because window outlives the list.
    const QList<ShotDef> shots {
        { QStringLiteral("taken"),
            [&window](ShotContext &c) { c.save(&window, QStringLiteral("taken.png")); } },
        { QStringLiteral("skipped"), [](ShotContext &) {} },
        { QStringLiteral("told"), [](ShotContext &c) { c.fail(QStringLiteral("no dialog showed")); } },
    };
    int prepared = 0;
    // The last three arguments are share 0 of 1, so nothing is left out, and a step to run before
    // the shot. The call returns how many shots were run, whether they failed or not.
    QCOMPARE(runShots(ctx, shots, QStringLiteral("taken"), 0, 1, [&prepared] { ++prepared; }), 1);
    QCOMPARE(ctx.failures(), 0);
    // The step before the shot has run once for the one shot chosen.
    QCOMPARE(prepared, 1);
    QCOMPARE(runShots(ctx, shots, QStringLiteral("skipped")), 1);
    // The shot ran, so the call above still returns 1; that it left no picture shows only in the
    // failures.
    QCOMPARE(ctx.failures(), 1);
    QCOMPARE(runShots(ctx, shots, QStringLiteral("told")), 1);
    // From 1 to 2: a shot that reports its own failure and also leaves no picture counts once, not
    // twice.
    QCOMPARE(ctx.failures(), 2);
    // Shared out: every shot runs in exactly one share.
    ShotContext shared(dir.path());
    // The empty name below picks all the shots. Over the two shares the runs must add up to 3:
    // more would mean a shot run twice, fewer one left out.
    int ran = 0;
    for (int shard = 0; shard < 2; ++shard)
        ran += runShots(shared, shots, {}, shard, 2);
    QCOMPARE(ran, 3);
    // A fresh context counts from 0, so the 2 are the silent shot and the one that reports,
    // whichever share each of them falls into.
    QCOMPARE(shared.failures(), 2);
}

void TestShotLayoutCheck::englishAllowedOnlyAsNamed_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("box"); // the label's parent, if named
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("allowed");
    // The rows come in pairs with the same picture and the same widget: one with the text that is
    // allowed, one with another English text. An exception that let through the whole widget would
    // pass the first and fail the second.
    const QString picker = QStringLiteral("cron_picker_light_wide_de.png");
    const QString editor = QStringLiteral("workflow_editor_schedule_light_wide_de.png");
    const QString config = QStringLiteral("llm_config_llm1_light_wide_de.png");
    // The preview shows the cron line and its meaning together: minute 30, hour 6, any day and
    // month, weekdays 1 and 5, which is Monday and Friday at 06:30.
    QTest::addRow("the cron picker's preview")
        << picker << ""
        << "cronPickerPreview" << QStringLiteral("30 6 * * 1,5  \u00b7  Weekly on MON, FRI at 06:30") << true;
    QTest::addRow("another English text in the cron picker's preview")
        << picker << ""
        << "cronPickerPreview" << QStringLiteral("Runs at the start of each month") << false;
    QTest::addRow("the schedule's description")
        << editor << ""
        << "cronDescription" << QStringLiteral("Weekly on MON, TUE, WED, THU, FRI at 06:00") << true;
    QTest::addRow("another English text in the schedule's description")
        << editor << ""
        << "cronDescription" << QStringLiteral("Runs when the last agent is done") << false;
    QTest::addRow("the local host's warning")
        << editor << ""
        << "localHostWarning"
        << QStringLiteral(
               "\u26a0\ufe0f Predefined host URL \"http://127.0.0.1:11434\" is a local address and "
               "will NOT be reachable if the Orvix server runs on a remote server.")
        << true;
    QTest::addRow("another English text in the local host's warning")
        << editor << ""
        << "localHostWarning" << QStringLiteral("The host could not be reached from the server") << false;
    // The label is called just "note", so this pair also gives it a parent named "infoBox", and
    // the label is built inside that frame.
    QTest::addRow("a provider's note")
        << config << "infoBox"
        << "note"
        << QStringLiteral("\u2022 Google One AI Premium: Use your premium API key for higher limits") << true;
    QTest::addRow("another English note of a provider")
        << config << "infoBox"
        << "note" << QStringLiteral("\u2022 Get your key from the provider's page") << false;
}

// The texts the program has in English only are allowed in a German picture
// as they are named, each in its widget; any other English text there fails.
void TestShotLayoutCheck::englishAllowedOnlyAsNamed()
{
    QFETCH(QString, file);
    QFETCH(QString, box);
    QFETCH(QString, label);
    QFETCH(QString, text);
    QFETCH(bool, allowed);
    AppLocalizations::setCurrentLocale(QLocale(QLocale::German));
    QWidget page;
    page.resize(800, 600);
    auto *layout = new QVBoxLayout(&page);
    // The label goes straight on the page unless the row names a box; then a frame of that name is
    // put between them.
    QWidget *holder = &page;
    if (!box.isEmpty()) {
        holder = new QFrame(&page);
        holder->setObjectName(box);
        // A layout made with a parent installs itself on it, so holder->layout() below finds one
        // in both cases.
        new QVBoxLayout(holder);
        layout->addWidget(holder);
    }
    auto *shown = new QLabel(text, holder);
    shown->setObjectName(label);
    // The longer texts would not fit the 800 px page on one line. Unwrapped they could be cut, and
    // a cut label would count as a failure in rows that have to pass.
    shown->setWordWrap(true);
    holder->layout()->addWidget(shown);
    layout->addStretch(1);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QTemporaryDir dir;
    ShotContext ctx(dir.path());
    ctx.setCheckLayouts(true);
    ctx.setCurrentShot(QStringLiteral("english"));
    ctx.save(&page, file);
    // A text not allowed has to give exactly one failure, so the rest of the page must stay free
    // of faults of its own.
    QCOMPARE(ctx.failures(), allowed ? 0 : 1);
}

void TestShotLayoutCheck::dialogTitlesShareOneSize()
{
    // Dialogs of one run: the first title sets the size.
    forgetDialogTitles();
    // Builds a dialog, shows it, and returns just the faults that speak of its title, so other
    // findings in these small dialogs do not matter. The dialog is gone when the call returns;
    // what carries over to the next call is the title size the check remembers.
    const auto faultsOf = [](const QString &title, bool ownStyle, const QString &heading) {
        QDialog dialog;
        auto *layout = new QVBoxLayout(&dialog);
        // The two helpers stand for the two ways a title gets made: in the program's title style,
        // or as a bold line of the body's size.
        QLabel *label
            = ownStyle ? SmallWidgets::titleLabel(title, &dialog) : SmallWidgets::boldLabel(title, &dialog);
        label->setObjectName(QStringLiteral("title"));
        layout->addWidget(label);
        if (!heading.isEmpty()) {
            auto *section = new QLabel(heading, &dialog);
            section->setObjectName(QStringLiteral("section"));
            QFont font = section->font();
            // The heading is a third larger than the body: 10 points become 13. Together with its
            // weight this makes it rival the title above it.
            font.setPointSizeF(font.pointSizeF() * 1.3);
            font.setWeight(QFont::DemiBold);
            section->setFont(font);
            layout->addWidget(section);
        }
        layout->addWidget(new QPlainTextEdit, 1);
        dialog.resize(420, 300);
        dialog.show();
        // A dialog that never shows comes back as one message that is not about a title. It breaks
        // the checks for no fault, and it also fails the comparisons of text where one fault is
        // expected.
        if (!QTest::qWaitForWindowExposed(&dialog))
            return QStringList { QStringLiteral("not shown") };
        return layoutFaults(&dialog).filter(QStringLiteral("dialog title"));
    };
    // The order of the four calls matters. This title is the first since the titles were
    // forgotten, so it sets the size the later ones are held to.
    const QStringList first = faultsOf(QStringLiteral("Statistics"), true, QString());
    QVERIFY2(first.isEmpty(), qPrintable(first.join('\n')));
    const QStringList same = faultsOf(QStringLiteral("Reset Conversation"), true, QString());
    QVERIFY2(same.isEmpty(), qPrintable(same.join('\n')));
    // A bold line of the body's size where the others are larger.
    const QStringList smaller = faultsOf(QStringLiteral("Connection Status"), false, QString());
    // The count is checked before first() is used, because first() on an empty list is not
    // allowed.
    QCOMPARE(smaller.size(), 1);
    QVERIFY2(
        smaller.first().startsWith(QStringLiteral("dialog title QDialog/title \"Connection Status\" is ")),
        qPrintable(smaller.first()));
    // A section heading as large as the title.
    const QStringList underHeading = faultsOf(QStringLiteral("Settings"), true, QStringLiteral("Language"));
    QCOMPARE(underHeading.size(), 1);
    QVERIFY2(
        underHeading.first().contains(QStringLiteral("no larger than its section heading QDialog/section")),
        qPrintable(underHeading.first()));
    forgetDialogTitles();
}

// Makes the main() that creates the application and runs the slots. The class with Q_OBJECT is
// defined in this source and not in a header, so its generated code has to be included after it.
QTEST_MAIN(TestShotLayoutCheck)
#include "tst_shot_layout_check.moc"
