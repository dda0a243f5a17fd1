// The main window's commands of the identification answers ("Загрузить
// ответ на запрос идентификации...") and of the insured-persons base
// ("Загрузка базы застрахованных..."): their dialogs and messages around
// TIdentAnswers and TPolisRebuild.
//
// The file dialogs are asked through ChooseFile, so that tests script them;
// by default an open dialog for an existing file with the read-only box
// hidden. Every message goes through the prompt service.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class QWidget;
class TData;
class TDM;
class TfmTmp;

struct ExchangeFileRequest {
  QString title;   // empty: the system's default title
  QString filter;  // "label (masks)"
};
using ChooseFile = std::function<QString(const ExchangeFileRequest&)>;
// The open dialog for an existing file (empty when cancelled).
QString ChooseExistingFile(QWidget* owner, const ExchangeFileRequest& request);

// "Загрузить ответ на запрос идентификации...". cardEditsPending: the card
// editor holds unsaved edits (the answers are refused until they are saved
// or dropped). showMissing lists the answers for missing cards (Tkontr).
void RunIdentAnswersCommand(TData& data, TDM& dm, QWidget* owner, bool cardEditsPending, const ChooseFile& choose,
                            const std::function<void(const QStringList&)>& showMissing);

// The dialog request of an insurer's file: title "База застрахованных " +
// name, filter labelled "База " + name + "(" + file + ")" with the file
// name as the only mask (in any letter case).
ExchangeFileRequest InsurerFileRequest(const QString& name, const QString& fileName);

// "Загрузка базы застрахованных...". stepShown, when given, hears each
// step with the wait box showing it (tests).
void RunPolisRebuildCommand(TData& data, QWidget* owner, const ChooseFile& choose,
                            const std::function<void(const QString&, TfmTmp&)>& stepShown = {});

// A mask that matches the name in any letter case ("a.dbf" -> "[aA].[dD][bB][fF]").
QString AnyCaseMask(const QString& name);
