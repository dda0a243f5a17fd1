// The action flags of an accompanying disease (ACCOMP_L1..ACCOMP_L3 of the
// card and of a treatment stage): the three marks of its check list in the
// bits 1, 2 and 4, in the order of the list's items. The card lists
// "Диагностика", "Консультация", "Лечение"; a treatment stage lists
// "Консультация", "Лечение", "Диагностика".
#pragma once

#include <QString>

#include <array>

// The marks of items 0, 1, 2 for a flag value, and back.
std::array<bool, 3> AccompItems(int flags);
int AccompFlags(const std::array<bool, 3>& items);
// Whether a code opens the action list: at least three characters once every
// blank is removed.
bool AccompCodeComplete(const QString& code);
