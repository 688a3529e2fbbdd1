// The desktop-share right and the rules of who may send desk pictures (see DeskRight.h).
#include "DeskRight.h"

#include "MeetingCodes.h"

namespace corvane::hub {

using namespace corvane::meeting;

DeskHolder ClassifyDeskHolder(const std::string& holder, const std::string& own) {
  if (holder.empty()) return DeskHolder::Nobody;
  if (holder == kAllMembers) return DeskHolder::Everybody;
  return holder == own ? DeskHolder::Self : DeskHolder::Other;
}

void DeskRight::Told(const std::string& holder, const std::string& own) {
  m_bHoldsDeskRight = ClassifyDeskHolder(holder, own) == DeskHolder::Self;
}

DeskNotice DeskRight::Take(const std::string& holder, const std::string& own) {
  DeskNotice notice;
  notice.holder = ClassifyDeskHolder(holder, own);
  notice.wasOwner = m_bOwner;
  notice.owner = m_bOwner;  // applied by the caller, through the desktop presenter
  {
    std::lock_guard<std::mutex> lock(m_deskHolderLock);
    // Back to everybody is taken in every time; any other holder only when it is new.
    notice.repeat = notice.holder != DeskHolder::Everybody && holder == m_strDeskHolder;
    if (notice.repeat) return notice;
    m_strDeskHolder = holder;
  }
  switch (notice.holder) {
    case DeskHolder::Everybody:
      m_bDeskAssigned = false;
      notice.owner = false;
      break;
    case DeskHolder::Self:
      // The right is ours again after it went back to everybody: the tool bar's button shares with
      // it (else it would only ever take the right again, for the rest of the meeting).
      m_bDeskAssigned = true;
      notice.owner = true;
      break;
    default:
      notice.owner = false;
      break;
  }
  return notice;
}

std::string DeskRight::Holder() const {
  std::lock_guard<std::mutex> lock(m_deskHolderLock);
  return m_strDeskHolder;
}

bool DeskRight::OpenToSeated() const {
  const std::string holder = Holder();
  return holder.empty() || holder == kAllMembers;
}

std::optional<bool> DeskRight::OwnerFromConnection(int mediaType, bool host) {
  if (mediaType == kAudioMeeting) return host;
  if (mediaType == kShareMeeting && host) return true;
  return std::nullopt;
}

bool DeskRight::SharesAtOnce(bool host, bool seated, bool inRoom, bool shareMeeting) {
  return host && seated && inRoom && shareMeeting;
}

bool DeskRight::PictureMayLeave(bool linkGranted, bool shareActive, int length) {
  return linkGranted && (length == 1 || shareActive);
}

}  // namespace corvane::hub
