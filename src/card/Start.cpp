/*
 * Defines the global main-window pointer OpenForm, starting as nullptr, and the window's empty
 * constructor and destructor.
 */
#include "card/Start.h"

TOpenForm* OpenForm = nullptr;

TOpenForm::TOpenForm(QWidget* parent) : QMainWindow(parent) {}

TOpenForm::~TOpenForm() = default;
