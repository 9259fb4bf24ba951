// The session journal's place and size limit from the settings, and the start-up offer to save or
// discard what an earlier, crashed session left behind.
#pragma once

#include "journal/SessionJournal.h"

class QWidget;

namespace quorvel {

class MessageBoxes;

// Under the user's cache folder; the cap from "SessionJournalCapMB" (default 2048).
JournalOptions JournalOptionsFromSettings();

// Asks, for each left-over session, whether to save it as a measurement file (into the
// "Measurements" folder) or to discard it.
void OfferLeftoverSessions(QWidget* parent, MessageBoxes& boxes);

}  // namespace quorvel
