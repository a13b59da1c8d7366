#pragma once
// What every device form holds in common, composed into each form as a
// member: the cached record, the system-information panel in the place of
// the form's placeholder, the display rule of updateGUI, the request rule of
// the control handlers and the logging button.
//
//   core.show(*record, [&](const Quel_DataStore& shown) {
//     if (!record->sameDigital(shown)) pins.show(*record);
//   });
//   core.request([&](Quel_DataStore& r) { r.clock.year = 2024; });

#include <QSignalBlocker>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "QuelForms/ModuleInfo_Form.h"
#include "QuelForms/QuelShownRecord.h"
#include "Quel_DataStore.h"

class QLayout;
class QPushButton;

class QuelFormCore {
 public:
  // `form` declares sig_quelUpdate, sig_logStartLogging and sig_logStopLogging.
  template <class Form>
  explicit QuelFormCore(Form* form)
      : form_(form),
        emitRequest_([form](const Quel_DataStore& r) { emit form->sig_quelUpdate(r); }),
        emitStart_([form](const Quel_DataStore& r, const std::string& name) {
          emit form->sig_logStartLogging(r, name);
        }),
        emitStop_([form](const Quel_DataStore& r) { emit form->sig_logStopLogging(r); }) {}
  ~QuelFormCore();
  QuelFormCore(const QuelFormCore&) = delete;
  QuelFormCore& operator=(const QuelFormCore&) = delete;

  // Creates the panel with the form as parent, puts it where the widget
  // "moduleInfoPlaceholder" sits in the form's layouts (nested ones too),
  // deletes the placeholder later and relays the panel's requests to
  // `forwarder`, which re-emits them as the form's own.
  // With `into`, the panel is added to that layout instead (forms without
  // a placeholder).
  template <class Form>
  void installPanel(Form* form, void (Form::*forwarder)(Quel_DataStore), QLayout* into = nullptr) {
    _placePanel(into);
    QObject::connect(panel_, &ModuleInfo_Form::sig_quelUpdate, form, forwarder);
  }

  ModuleInfo_Form* panel() const { return panel_; }
  // The last sample shown: the base of every request.
  const Quel_DataStore& cache() const { return record_.sample(); }

  // The display rule: with the form's signals blocked, the panel shows the
  // record, then `sections(shown)` compares each of the form's sections with
  // the record shown before and redraws those that differ; then the record
  // becomes the cache. After a request, `shown` also differs where the
  // record lacks the request's edit, so the sample after it redraws what the
  // request touched even when the device refused the change
  // (QuelShownRecord). Handlers that run while widgets are set emit nothing.
  template <class Sections>
  void show(const Quel_DataStore& record, Sections&& sections) {
    const QSignalBlocker blocker(form_);
    panel_->updateGUI(record);
    sections(record_.compareWith(record));
    record_.replace(record);
  }

  // Sets up the cache before the first sample (constructors only): `edit`
  // changes the record the first sample is compared with.
  template <class Edit>
  void initCache(Edit&& edit) {
    edit(record_.sample());
  }

  // The request rule: a copy of the cache, `edit` sets the control's field
  // (and flag) in it, and the form emits it. The cache stays as it is; the
  // edit is kept until the next sample. `edit` runs twice and only sets
  // fields.
  template <class Edit>
  void request(Edit&& edit) {
    emitRequest_(record_.request(edit));
  }

  // The logging button: checked starts the log `fileName`, unchecked stops
  // it; the button's text follows.
  void setLogging(QPushButton* button, bool checked, const QString& fileName = QString());

 private:
  void _placePanel(QLayout* into);

  QWidget* form_;
  ModuleInfo_Form* panel_ = nullptr;  // a Qt child of the form
  QuelShownRecord record_;
  std::function<void(const Quel_DataStore&)> emitRequest_;
  std::function<void(const Quel_DataStore&, const std::string&)> emitStart_;
  std::function<void(const Quel_DataStore&)> emitStop_;
};
