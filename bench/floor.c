/* The Python work of an identifier without the identifier: what no module
 * could spend less on. Built by bench/run.py into its own build directory,
 * against the same stable ABI and with the same calling convention and
 * object layout as zavrik's own functions and results:
 *
 *     one(len)          a new Held, from a METH_VARARGS | METH_KEYWORDS call
 *     many(count, len)  a new list of count new Held objects
 *     Held.result       a new str of 24 characters, from a getter
 *
 * Nothing is hashed or drawn; the arguments are taken and not looked at. */
#define Py_LIMITED_API 0x03080000
#define PY_SSIZE_T_CLEAN
#include <Python.h>

static const char kText[] = "k3x0q8m1zv7d2c9w4ea6tb5n";

static PyObject* held_type;

static PyObject* held_result(PyObject* self, void* closure) {
  (void)self;
  (void)closure;
  return PyUnicode_FromStringAndSize(kText, (Py_ssize_t)(sizeof kText - 1));
}

static PyObject* new_held(void) {
  /* One exact-size allocation of an object with no cyclic GC, as a result
   * object of the module is. */
  PyObject* object = PyObject_Malloc(sizeof(PyObject));
  if (object == NULL) return PyErr_NoMemory();
  return PyObject_Init(object, (PyTypeObject*)held_type);
}

static void held_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  PyObject_Free(self);
  Py_DECREF((PyObject*)type);
}

static PyObject* one(PyObject* module, PyObject* args, PyObject* kwargs) {
  (void)module;
  (void)args;
  (void)kwargs;
  return new_held();
}

static PyObject* many(PyObject* module, PyObject* args, PyObject* kwargs) {
  (void)module;
  (void)kwargs;
  PyObject* count_argument = PyTuple_GetItem(args, 0);
  if (count_argument == NULL) return NULL;
  Py_ssize_t count = PyLong_AsSsize_t(count_argument);
  if (count < 0) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_ValueError, "count must not be negative");
    return NULL;
  }
  PyObject* list = PyList_New(count);
  if (list == NULL) return NULL;
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyObject* item = new_held();
    if (item == NULL) {
      Py_DECREF(list);
      return NULL;
    }
    PyList_SetItem(list, i, item);
  }
  return list;
}

static PyGetSetDef held_getset[] = {{"result", held_result, NULL, NULL, NULL}, {NULL}};

static PyType_Slot held_slots[] = {
    {Py_tp_dealloc, (void*)held_dealloc},
    {Py_tp_getset, held_getset},
    {0, NULL},
};

static PyType_Spec held_spec = {"_zavrik_floor.Held", sizeof(PyObject), 0, Py_TPFLAGS_DEFAULT,
                                held_slots};

static PyMethodDef methods[] = {
    {"one", (PyCFunction)(void (*)(void))one, METH_VARARGS | METH_KEYWORDS, NULL},
    {"many", (PyCFunction)(void (*)(void))many, METH_VARARGS | METH_KEYWORDS, NULL},
    {NULL},
};

static struct PyModuleDef module_definition = {PyModuleDef_HEAD_INIT, "_zavrik_floor", NULL, -1,
                                               methods};

PyMODINIT_FUNC PyInit__zavrik_floor(void) {
  held_type = PyType_FromSpec(&held_spec);
  if (held_type == NULL) return NULL;
  return PyModule_Create(&module_definition);
}
