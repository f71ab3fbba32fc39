// The loader's use of each message, as loader/SetupLdr.cpp and support/
// make it: kept here once, for the warnings of kesh pack and the table in
// tools/kesh/README.md and kesh(1), which a test compares with this one.

#include "tools/kesh/pack/LoaderMessages.h"

// Supplies the fixed facts about the texts the loader shows, and a lookup over them by message
// number. TChecker in Warnings.cpp walks the whole table and builds its sentences from Name, Use,
// When and Fills, so these strings must read well in the middle of a sentence. Placeholders is the
// highest number that gets a value, and an entry that is not Formatted keeps it at 0, so that any
// %1 to %9 in such a text draws a warning. The entry count must match LoaderMessageCount: a
// missing row would still compile and leave null strings at the end.
const TLoaderMessage LoaderMessages[LoaderMessageCount] = {
    {msgDirectoryCreateFailed, "msgDirectoryCreateFailed", true, 1,
     "%1 of message 96",
     "the temporary folder cannot be created",
     "%1: the full path of the folder"},
    {msgRestartFailed, "msgRestartFailed", false, 0,
     "text of a warning box (caption: message 68)",
     "the restart the setup program asked for cannot be started", ""},
    {msgErrorCaption, "msgErrorCaption", false, 0,
     "caption of the error boxes, of the restart warning and of the Win32s refusal",
     "any error is shown", ""},
    {msgNoUniqueName, "msgNoUniqueName", true, 1,
     "text of an error box",
     "every name for the temporary folder or file is taken",
     "%1: the folder, without its trailing backslash"},
    {msgSystemErrorReport, "msgSystemErrorReport", true, 3,
     "text of an error box",
     "a step fails with a Windows error",
     "%1: the step (message 47 filled in, or message 97 or 98); %2: the error number; "
     "%3: the system's text for it"},
    {msgExtractFailed, "msgExtractFailed", false, 0,
     "%1 of message 96, as written",
     "the setup program cannot be written to the temporary folder", ""},
    {msgStartFailed, "msgStartFailed", false, 0,
     "%1 of message 96, as written",
     "the setup program cannot be started", ""},
    {msgUnsupportedPlatform, "msgUnsupportedPlatform", true, 1,
     "text of an error box (caption: message 68)",
     "the installer is started on Win32s",
     "%1: \"Win32s\""},
    {msgPromptCaption, "msgPromptCaption", false, 0,
     "caption of the startup prompt",
     "the installer starts, unless /SP- is given or NoStartupPrompt is 1", ""},
    {msgSetupCorrupt, "msgSetupCorrupt", false, 0,
     "text of an error box",
     "the installer's data is damaged (a built-in English text while no language is loaded)", ""},
    {msgPromptText, "msgPromptText", true, 1,
     "text of the startup prompt, a Yes/No box (caption: message 148)",
     "the installer starts, unless /SP- is given or NoStartupPrompt is 1",
     "%1: PromptName"},
};

// The pointer leads into the constant table, so it stays valid for the whole run and is not to be
// freed.
const TLoaderMessage* FindLoaderMessage(uint32_t id) {
  // A linear search does not depend on the order of the rows, and for eleven of them it costs next
  // to nothing.
  for (const TLoaderMessage& message : LoaderMessages)
    if (message.Id == id) return &message;
  return nullptr;
}
