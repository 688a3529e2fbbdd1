// The record of one planned meeting, as the meeting lists of the home window and of the
// arrangement pages hold it.
#pragma once

#include <QList>
#include <QString>

struct PlanAssociation {
  QString id;  // 11-digit member number
  QString name;
  QString header;  // avatar address
  int type = 0;
};

struct PlanZovavir {
  int source = 0;  // "compereInfo"."source": 1 marks a meeting made by the chat product
  QString title;
  QString day;    // "今天" or "MM月dd"
  QString start;  // "hh:mm"
  QString end;    // "hh:mm"
  QString zovavirCode;
  QString compereName;
  QString compereHeader;
  int state = 0;        // 0 not started, 1 in progress, others never shown
  int loginManner = 0;  // 2: face sign-in required
  qint64 startSeconds = 0;
  QList<PlanAssociation> associations;
};
