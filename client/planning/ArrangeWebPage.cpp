// The web engine view of the arrangement window's create/edit page, with the bridge object
// published on its page's web channel as "interactObj".
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "MeettingPlan.h"
#include "TInteractObj.h"

namespace {

class WebArrangePage : public ArrangePage {
 public:
  WebArrangePage(QWidget* parent, TInteractObj* bridge) : m_view(new QWebEngineView(parent)) {
    auto* channel = new QWebChannel(m_view->page());
    channel->registerObject("interactObj", bridge);
    m_view->page()->setWebChannel(channel);
    m_view->setUrl(QUrl("about:blank"));
  }
  QWidget* Widget() override { return m_view; }
  void Load(const QUrl& url) override { m_view->load(url); }

 private:
  QWebEngineView* m_view;  // owned by its parent
};

}  // namespace

std::unique_ptr<ArrangePage> MakeWebArrangePage(QWidget* parent, TInteractObj* bridge) {
  return std::make_unique<WebArrangePage>(parent, bridge);
}
