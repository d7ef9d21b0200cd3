// The jumper reset request: a modal dialog that sends the chosen power-up reset options once.
#pragma once

struct Dialog;

// Runs the dialog modally over owner until "Set request" succeeds or the user cancels.
void jumper_request_run(Dialog* owner);
