/*
 * Forwards the composer interface to one CComposeDesktop, held in an implementation object that
 * copies of CP2PCompose share. Binding the transport joins both directions: frames go down through
 * SendRawAVD, and delivered slices come back through OnRecvDesktop. Binding calls take
 * m_facadeLock; sending, Start and Stop go straight to the desktop object, which does its own
 * locking.
 */
#include "mosaik/P2PCompose.h"

#include <cstdio>
#include <mutex>

#include "compose_desktop.h"

class CComposeImpl {
 public:
  CComposeImpl() : m_desktop(std::make_shared<mosaik::CComposeDesktop>()) {}
  std::mutex m_facadeLock;
  CP2PTransport* m_transport = nullptr;
  std::shared_ptr<mosaik::CComposeDesktop> m_desktop;
};

CP2PCompose::CP2PCompose() : m_pImpl(std::make_shared<CComposeImpl>()) {}
CP2PCompose::CP2PCompose(const CP2PCompose& other) = default;
CP2PCompose& CP2PCompose::operator=(const CP2PCompose& other) = default;
// Destroying the last copy also destroys the desktop object, whose destructor joins the submit
// thread.
CP2PCompose::~CP2PCompose() = default;

void CP2PCompose::SetCallbackForAppLayer(void* context, AppLayerFunc fn) {
  std::lock_guard<std::mutex> lock(m_pImpl->m_facadeLock);
  m_pImpl->m_desktop->SetCallbackForAppLayer(context, fn);
}

void CP2PCompose::SetP2PTransport(CP2PTransport* transport) {
  std::lock_guard<std::mutex> lock(m_pImpl->m_facadeLock);
  m_pImpl->m_transport = transport;
  // The transport gets a raw pointer that keeps nothing alive, so a copy of this composer must
  // exist as long as slices may be delivered. A null transport skips this and makes SendRawAVD
  // return false.
  if (transport)
    transport->SetCallbackForComposeLayer(m_pImpl->m_desktop.get(), &mosaik::CComposeDesktop::OnRecvDesktop);
  m_pImpl->m_desktop->SetP2PTransport(transport);
}

bool CP2PCompose::SendRawAVD(const char* frame, const unsigned int& length, enTVP_X264_TYPE type,
                             unsigned char flag) {
  return m_pImpl->m_desktop->SendRawAVD(frame, length, type, flag);
}

void CP2PCompose::Start() {
  m_pImpl->m_desktop->Start();
}
void CP2PCompose::Stop() {
  m_pImpl->m_desktop->Stop();
}

void CP2PCompose::SetP2PMtu(const unsigned int& size) {
  if (mosaik::SetSliceSize(size)) printf("set the mtusize to %u\n", size);
}
