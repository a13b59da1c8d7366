#pragma once
// What a form's controls show: the last sample, and the edits of the
// requests sent since then (a control the user changed shows its new value
// before the device confirms it). Requests are copies of the sample alone.
// A new sample is compared with the record that `compareWith` gives, so that
// a section is redrawn where the sample differs from the last one (as
// always) and also where it lacks a request's edit: a change the device
// refused shows the device's value again with the first sample after it.

#include <array>
#include <cstddef>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

#include "Quel_DataStore.h"

class QuelShownRecord {
 public:
  QuelShownRecord() : sample_(std::make_unique<Quel_DataStore>()) {}

  // The last sample: the base of every request.
  const Quel_DataStore& sample() const { return *sample_; }
  Quel_DataStore& sample() { return *sample_; }

  // A request: a copy of the sample that `edit` changes. The edit is also
  // kept, on top of the earlier ones, until the next sample. `edit` runs
  // twice and only sets fields.
  template <class Edit>
  Quel_DataStore request(Edit&& edit) {
    Quel_DataStore copy = *sample_;
    edit(copy);
    if (!edited_) edited_ = std::make_unique<Quel_DataStore>(*sample_);
    edit(*edited_);
    return copy;
  }

  // The record to compare `record` with, section by section: the last
  // sample, except where `record` equals it and an edit does not (so the
  // edited value shows the difference). Valid until the next call.
  const Quel_DataStore& compareWith(const Quel_DataStore& record) {
    if (!edited_) return *sample_;
    if (!merged_) merged_ = std::make_unique<Quel_DataStore>();
    merge(Quel_DataStore::members(*merged_), Quel_DataStore::members(record),
          Quel_DataStore::members(std::as_const(*sample_)), Quel_DataStore::members(std::as_const(*edited_)),
          std::make_index_sequence<std::tuple_size_v<decltype(Quel_DataStore::members(record))>>());
    return *merged_;
  }

  // A new sample replaces the last one; the edits are done with.
  void replace(const Quel_DataStore& record) {
    *sample_ = record;
    edited_.reset();
  }

 private:
  template <class T>
  struct IsArray : std::false_type {};
  template <class T, std::size_t N>
  struct IsArray<std::array<T, N>> : std::true_type {};

  // Element by element down to the elements of arrays.
  template <class T>
  static void mergeOne(T& out, const T& record, const T& sample, const T& edited) {
    if constexpr (IsArray<T>::value) {
      for (std::size_t i = 0; i < out.size(); ++i) mergeOne(out[i], record[i], sample[i], edited[i]);
    } else {
      out = record == sample ? edited : sample;
    }
  }
  template <class Out, class In, std::size_t... I>
  static void merge(Out out, const In& record, const In& sample, const In& edited, std::index_sequence<I...>) {
    (mergeOne(std::get<I>(out), std::get<I>(record), std::get<I>(sample), std::get<I>(edited)), ...);
  }

  std::unique_ptr<Quel_DataStore> sample_;
  std::unique_ptr<Quel_DataStore> edited_;  // null while no request was sent since the sample
  std::unique_ptr<Quel_DataStore> merged_;
};
