/*
 * Implements CP2PCompose without any function: setters, Start and Stop do nothing, and SendRawAVD
 * returns false for every frame. It defines the same members as P2PCompose.cpp, so a binary can
 * link only one of them.
 */
#include "mosaik/P2PCompose.h"

class CComposeImpl {};
CP2PCompose::CP2PCompose() : m_pImpl(std::make_shared<CComposeImpl>()) {}
CP2PCompose::CP2PCompose(const CP2PCompose&) = default;
CP2PCompose& CP2PCompose::operator=(const CP2PCompose&) = default;
CP2PCompose::~CP2PCompose() = default;
void CP2PCompose::SetCallbackForAppLayer(void*, AppLayerFunc) {}
void CP2PCompose::SetP2PTransport(CP2PTransport*) {}
bool CP2PCompose::SendRawAVD(const char*, const unsigned int&, enTVP_X264_TYPE, unsigned char) {
  return false;
}
void CP2PCompose::Start() {}
void CP2PCompose::Stop() {}
void CP2PCompose::SetP2PMtu(const unsigned int&) {}
