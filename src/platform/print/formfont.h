// The font the printed forms are laid out in, and texts made to fit their
// boxes.
//
// The forms (the statistical card, the census sheets, forms No. 30 and
// No. 14-DS, the register of services) were drawn for Arial, which Linux
// does not have: fontconfig hands a request for it to whichever look-alike
// a machine happens to have (Liberation Sans, the URW fonts' Nimbus Sans,
// DejaVu Sans), and each has other widths, so the same card came out
// differently from machine to machine. The program names its family
// itself: Liberation Sans (Debian's fonts-liberation, which
// scripts/install-deps installs), whose letters are as wide as Arial's.
//
// FormFamily() is that family when the machine has it. Without it the
// forms fall back to what the machine gives for "Arial", and the first
// printout of the run tells the user so once (WarnIfFormFontMissing, called
// by print() and printToPdf()), with the package to install.
//
// fittedFont() is how a text that does not fit its box stays in it: the
// font shrinks, by half points, until the text fits (down to two thirds of
// its size; a painter clip keeps whatever is still over in the box).
#pragma once

#include <QFont>
#include <QRectF>
#include <QString>

class QPaintDevice;

namespace print {

// The family the forms are laid out in (needs a QGuiApplication).
QString FormFamily();
// The forms' font at a size in points.
QFont formFont(double points, bool bold = false, bool italic = false);
// A family as a form names it: "Arial" becomes FormFamily(); others stay.
QString formFamilyOf(const QString& designed);
// Whether FormFamily() is the family the forms are laid out for.
bool FormFontInstalled();
// The first call of a run with the family missing shows the warning.
void WarnIfFormFontMissing();
// The warning's text for a fallback family.
QString FormFontMissingText(const QString& fallback);

// Tests: the family to look for (default "Liberation Sans"); forgets the
// family found and whether the warning was shown.
void SetWantedFormFamily(const QString& family);

// font, or a smaller size of it, at which text fits rect on device (flags as
// for QPainter::drawText).
QFont fittedFont(const QFont& font, QPaintDevice* device, const QRectF& rect, int flags, const QString& text);

}  // namespace print
