// Test-only writer of candle files the way other Arrow writers may lay them out: an IPC file rewritten
// with compression, leaving raw every buffer that compression would not shrink by `min_space_savings`.
// pyarrow compresses every buffer and offers no such option.
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <arrow/api.h>
#include <arrow/io/api.h>
#include <arrow/ipc/api.h>
#include <arrow/util/compression.h>

#include <string>

namespace {

// Opens `source` as an Arrow IPC file and copies its record batches one at a time into `target`
// under the same schema, so only the write options differ between the two files; any Arrow failure
// returns at once through the ARROW_ macros.
arrow::Status rewrite(const std::string& source, const std::string& target, const std::string& codec,
                      double min_space_savings) {
  ARROW_ASSIGN_OR_RAISE(auto input, arrow::io::ReadableFile::Open(source));
  ARROW_ASSIGN_OR_RAISE(auto reader, arrow::ipc::RecordBatchFileReader::Open(input));
  // An unknown codec name fails here, before the target file is opened or created.
  ARROW_ASSIGN_OR_RAISE(auto type, arrow::util::Codec::GetCompressionType(codec));
  auto options = arrow::ipc::IpcWriteOptions::Defaults();
  ARROW_ASSIGN_OR_RAISE(options.codec, arrow::util::Codec::Create(type));
  // Arrow writes a buffer uncompressed when compressing it would save less than this share of its
  // size; with 0.5, a buffer that compresses to more than half its length stays raw.
  options.min_space_savings = min_space_savings;
  ARROW_ASSIGN_OR_RAISE(auto output, arrow::io::FileOutputStream::Open(target));
  ARROW_ASSIGN_OR_RAISE(auto writer, arrow::ipc::MakeFileWriter(output, reader->schema(), options));
  for (int b = 0; b < reader->num_record_batches(); ++b) {
    ARROW_ASSIGN_OR_RAISE(auto batch, reader->ReadRecordBatch(b));
    ARROW_RETURN_NOT_OK(writer->WriteRecordBatch(*batch));
  }
  // The writer is closed first so that the IPC footer is written, and only then the output stream.
  ARROW_RETURN_NOT_OK(writer->Close());
  return output->Close();
}

PyObject* rewrite_partly_compressed(PyObject*, PyObject* args) {
  const char* source = nullptr;
  const char* target = nullptr;
  const char* codec = nullptr;
  double min_space_savings = 0;
  // "sssd" takes three str arguments and a float; on a wrong count or type the Python error is
  // already set.
  if (!PyArg_ParseTuple(args, "sssd", &source, &target, &codec, &min_space_savings)) return nullptr;
  const arrow::Status status = rewrite(source, target, codec, min_space_savings);
  if (!status.ok()) {
    // Arrow's status text becomes the RuntimeError message unchanged.
    PyErr_SetString(PyExc_RuntimeError, status.ToString().c_str());
    return nullptr;
  }
  Py_RETURN_NONE;
}

PyMethodDef methods[] = {
    {"rewrite_partly_compressed", rewrite_partly_compressed, METH_VARARGS,
     "rewrite_partly_compressed(source, target, codec, min_space_savings): the IPC file `source` written to "
     "`target` with `codec`, buffers that would not shrink by that fraction left raw"},
    {nullptr, nullptr, 0, nullptr},
};

// The size -1 declares that the module keeps no per-module state area.
PyModuleDef module_def = {PyModuleDef_HEAD_INIT, "_candle_probe", nullptr, -1, methods,
                          nullptr, nullptr, nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit__candle_probe() { return PyModule_Create(&module_def); }
