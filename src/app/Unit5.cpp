/*
 * Builds the about box: an upper group with the program icon rendered from its SVG resource and
 * the name and credit labels, and a lower group with a word-wrapped thanks text and an OK button
 * that closes the form.
 */
#include "app/Unit5.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include "app/FitCaption.h"
#include "app/PlaceControl.h"
#include "ui/TButton.h"
#include "ui/TGroupBox.h"
#include "ui/TImage.h"
#include "ui/TLabel.h"

TfrmPSAbout *frmPSAbout = nullptr;

namespace {

// Shared by the pixmap and the TImage, so the SVG is rendered at exactly the size shown and never
// rescaled.
constexpr int kIconSize = 32;

// The program's icon, drawn from its SVG at the size the box shows it.
QPixmap ProgramIcon()
{
    QPixmap icon(kIconSize, kIconSize);
    // A new QPixmap's contents are undefined; filling first means a missing or unreadable SVG
    // yields a transparent 32×32 icon instead of stray pixels.
    icon.fill(Qt::transparent);
    QSvgRenderer renderer(QStringLiteral(":/harbinet/harbinet.svg"));
    // An invalid renderer is skipped, leaving the transparent pixmap.
    if (renderer.isValid()) {
        QPainter painter(&icon);
        renderer.render(&painter);
    }
    return icon;
}

} // namespace

TfrmPSAbout::TfrmPSAbout(QWidget *parent) : TForm(parent)
{
    setObjectName(QStringLiteral("frmPSAbout"));
    SetCaption(QStringLiteral("About"));
    SetBorderStyle(TBorderStyle::bsDialog);
    // Only the system menu and minimize box: no maximize for a fixed-size dialog.
    SetBorderIcons(biSystemMenu | biMinimize);
    SetFontSpec(QStringLiteral("MS Sans Serif"), -11);
    SetClientSize(225, 226);
    CreateControls();
}

TfrmPSAbout::~TfrmPSAbout()
{
    BeforeDestruction();
}

void TfrmPSAbout::CreateControls()
{
    GroupBox1 = PlaceControl<TGroupBox>(this, "GroupBox1", 0, 0, 225, 81);
    Image1 = PlaceControl<TImage>(GroupBox1, "Image1", 8, 16, kIconSize, kIconSize);
    Image1->SetTransparent(true);
    Image1->SetPicture(ProgramIcon());
    Label1 = PlaceControl<TLabel>(GroupBox1, "Label1", 48, 16);
    Label1->SetCaption(QStringLiteral("Harbinet 1.0"));
    Label3 = PlaceControl<TLabel>(GroupBox1, "Label3", 48, 32);
    Label3->SetAutoSize(false);
    Label3->SetCaption(QStringLiteral("Written by the Harbinet developers"));
    // With the group 225 wide this is 169 pixels, from x 48 to 8 pixels short of the right edge;
    // FitCaption then works within that width.
    Label3->resize(GroupBox1->width() - 48 - 8, Label3->sizeHint().height());
    FitCaption(Label3);

    GroupBox2 = PlaceControl<TGroupBox>(this, "GroupBox2", 0, 80, 225, 145);
    // 8 + 209 + 8 = 225 leaves equal margins, and its bottom at 105 stays above the button at 112.
    Label2 = PlaceControl<TLabel>(GroupBox2, "Label2", 8, 16, 209, 89);
    Label2->SetAutoSize(false);
    Label2->SetTransparent(true);
    Label2->SetWordWrap(true);
    Label2->SetCaption(QStringLiteral("Thanks to everyone who tests Harbinet and reports the problems they find: "
                                      "every report makes the detector better."));
    Button1 = PlaceControl<TButton>(GroupBox2, "Button1", 80, 112, 75, 25);
    Button1->SetCaption(QStringLiteral("OK"));
    Button1->OnClick = [this](QObject *sender) { Button1Click(sender); };
}

void TfrmPSAbout::Button1Click(QObject *)
{
    Close();
}
