// TModeWindow: what the main window asks of its mode windows.
//
// The three working modes of the main window (the card editor "Stac", the
// daily census "ToDay", the statistical forms "StatForm") are child windows
// of the frame, of which at most one is open. Each derives from this class,
// so that the frame reaches them through these calls, checked by the
// compiler, and never by a handler's name.
//
// The frame calls, all in the GUI thread:
// - HasUnsavedChanges() when it closes, changes the type of stay or the mode,
//   or re-indexes: true when the window holds edits not yet saved (its save
//   button enabled, or a record of its tables being edited), which makes the
//   frame ask its save question;
// - SaveChanges() on the answer Yes: the card editor saves its card as its
//   own save button does (validation gate included), the census saves its
//   day. It answers false when the save was refused or failed and the window
//   has said why, or raises (the frame shows the error); either way the
//   frame stays as it was, with the edits on screen;
// - TypeOfStayChanged(t) after the card table has been put into the range of
//   the new type of stay: the card editor enables its referral and department
//   pickers for type 1 only and refreshes its buttons, the census hides its
//   sheet, which has to be opened again for the new type;
// - SanctionsChanged() after the sanctions have been filtered to the current
//   card: the card editor reloads its list of sanctions;
// - DiscardChanges() on the answer No when the type of stay or the mode
//   changes, or before a re-indexing, under unsaved edits: the window drops
//   them (the card editor cancels its card, operation, death, stage and
//   representative edits, and a new card abandoned so takes every row
//   already written for it);
// - HospitalLevelChanged(level) when the hospital's level in Urov_lpu
//   changes (the card editor enables the third accompanying disease for
//   levels 3 to 5).
// A window that keeps nothing unsaved or has no use for the level leaves the
// last two as they are.
#pragma once

#include <QWidget>

class TModeWindow : public QWidget {
  Q_OBJECT

 public:
  using QWidget::QWidget;

  virtual bool HasUnsavedChanges() const = 0;
  virtual bool SaveChanges() = 0;
  virtual void TypeOfStayChanged(int tipStac) = 0;
  virtual void SanctionsChanged() = 0;
  virtual void DiscardChanges() {}
  virtual void HospitalLevelChanged(int /*level*/) {}
};
