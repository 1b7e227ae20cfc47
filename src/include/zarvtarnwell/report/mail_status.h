// What became of a mail, as the logs and the statistics record it.

#pragma once

enum MailStatus : int {
  kMailSent = 0,
  kMailReceived = 1,
  kMailBounced = 2,
  kMailResent = 3,
  kMailRejected = 4,
  // Received from one of the server's own domains. Never recorded: only AnalysisLog can select it.
  kMailInternal = 5,
};
