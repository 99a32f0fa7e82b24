// Finds the scripting runtime module the player has already loaded: the
// agent must be given its exact path, since loading a second copy of the
// runtime aborts the process. The module is the one that exports the
// runtime's API, whatever its file is called.
using System;
using System.Runtime.InteropServices;
using System.Text;

public static partial class Zym
{
    public static class RuntimeModule
    {
        /// <summary>True when the player runs IL2CPP code (the engine
        /// defines ENABLE_IL2CPP for that backend).</summary>
        public static bool IsIl2cpp
        {
            get
            {
#if ENABLE_IL2CPP
                return true;
#else
                return false;
#endif
            }
        }

        /// <summary>The export that tells this backend's module apart.</summary>
        public static string Export
        {
            get { return IsIl2cpp ? "il2cpp_domain_get" : "mono_runtime_invoke"; }
        }

        /// <summary>The full path of the loaded module that exports
        /// <paramref name="export"/>, or null with the reason in
        /// <paramref name="problem"/>. Windows: the loaded modules' file
        /// names by handle; Linux: the loaded-object list.</summary>
        public static string Find(string export, out string problem)
        {
            problem = null;
            try
            {
                string path;
                switch (Environment.OSVersion.Platform)
                {
                    case PlatformID.Win32NT:
                        path = Windows.Find(export);
                        break;
                    case PlatformID.Unix:
                        path = Linux.Find(export);
                        break;
                    default:
                        problem = "this platform (" + Environment.OSVersion.Platform + ") has no zym agent";
                        return null;
                }
                if (path == null) problem = "no loaded module exports " + export;
                return path;
            }
            catch (Exception e)
            {
                // A missing system function must not reach the game loop.
                problem = "the module search failed: " + e.GetType().Name + ": " + e.Message;
                return null;
            }
        }

        /// <summary>The runtime module of this player's backend.</summary>
        public static string Find(out string problem)
        {
            return Find(Export, out problem);
        }

        /// <summary>The address of one of the agent's own exports (for the
        /// engine's render-thread events), or zero; Windows only, where the
        /// agent's screenshots run.</summary>
        public static IntPtr AgentExport(string export)
        {
            try
            {
                return Environment.OSVersion.Platform == PlatformID.Win32NT ? Windows.AgentExport(export) : IntPtr.Zero;
            }
            catch (Exception)
            {
                return IntPtr.Zero;
            }
        }

        static class Windows
        {
            [DllImport("kernel32", ExactSpelling = true, CharSet = CharSet.Unicode)]
            static extern IntPtr GetModuleHandleW(string name);

            public static IntPtr AgentExport(string export)
            {
                IntPtr agent = GetModuleHandleW("zym.dll");
                return agent == IntPtr.Zero ? IntPtr.Zero : GetProcAddress(agent, export);
            }

            [DllImport("kernel32", ExactSpelling = true)]
            static extern IntPtr GetCurrentProcess();

            [DllImport("kernel32", ExactSpelling = true, SetLastError = true)]
            [return: MarshalAs(UnmanagedType.Bool)]
            static extern bool K32EnumProcessModules(IntPtr process, [Out] IntPtr[] modules, uint bytes, out uint needed);

            [DllImport("kernel32", ExactSpelling = true, CharSet = CharSet.Ansi, BestFitMapping = false)]
            static extern IntPtr GetProcAddress(IntPtr module, string name);

            [DllImport("kernel32", ExactSpelling = true, CharSet = CharSet.Unicode, SetLastError = true)]
            static extern uint GetModuleFileNameW(IntPtr module, [Out] char[] buffer, uint size);

            public static string Find(string export)
            {
                IntPtr process = GetCurrentProcess();
                IntPtr[] modules = new IntPtr[256];
                uint needed;
                // The list can grow between the two calls: ask until it fits.
                while (true)
                {
                    uint bytes = (uint)(modules.Length * IntPtr.Size);
                    if (!K32EnumProcessModules(process, modules, bytes, out needed)) return null;
                    if (needed <= bytes) break;
                    modules = new IntPtr[needed / IntPtr.Size + 16];
                }
                int count = (int)(needed / IntPtr.Size);
                for (int i = 0; i < count; i++)
                {
                    if (GetProcAddress(modules[i], export) == IntPtr.Zero) continue;
                    return FileName(modules[i]);
                }
                return null;
            }

            static string FileName(IntPtr module)
            {
                // Long paths exceed MAX_PATH; the call truncates, so grow.
                for (int size = 260; size <= 32768; size *= 4)
                {
                    char[] buffer = new char[size];
                    uint n = GetModuleFileNameW(module, buffer, (uint)size);
                    if (n == 0) return null;
                    if (n < size) return new string(buffer, 0, (int)n);
                }
                return null;
            }
        }

        static class Linux
        {
            [StructLayout(LayoutKind.Sequential)]
            struct PhdrInfo
            {
                public IntPtr address;
                public IntPtr name;
            }

            [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
            delegate int PhdrCallback(IntPtr info, UIntPtr size, IntPtr data);

            [DllImport("libc.so.6", ExactSpelling = true)]
            static extern int dl_iterate_phdr(PhdrCallback callback, IntPtr data);

            // libdl.so.2 is there on every glibc (a stub where libc holds dlopen).
            [DllImport("libdl.so.2", ExactSpelling = true)]
            static extern IntPtr dlopen(IntPtr file, int mode);

            [DllImport("libdl.so.2", ExactSpelling = true)]
            static extern IntPtr dlsym(IntPtr handle, IntPtr name);

            [DllImport("libdl.so.2", ExactSpelling = true)]
            static extern int dlclose(IntPtr handle);

            [StructLayout(LayoutKind.Sequential)]
            struct DlInfo
            {
                public IntPtr fileName;
                public IntPtr fileBase;
                public IntPtr symbolName;
                public IntPtr symbolAddress;
            }

            [DllImport("libdl.so.2", ExactSpelling = true)]
            static extern int dladdr(IntPtr address, out DlInfo info);

            const int RtldLazy = 1;
            const int RtldNoLoad = 4;

            static string found;
            static IntPtr wanted;

            public static string Find(string export)
            {
                found = null;
                wanted = Marshal.StringToHGlobalAnsi(export);
                try
                {
                    dl_iterate_phdr(Visit, IntPtr.Zero);
                }
                finally
                {
                    Marshal.FreeHGlobal(wanted);
                    wanted = IntPtr.Zero;
                }
                return found;
            }

            // Static, as ahead-of-time compiled players call back only into
            // static methods.
            [AOT.MonoPInvokeCallback(typeof(PhdrCallback))]
            static int Visit(IntPtr info, UIntPtr size, IntPtr data)
            {
                IntPtr name = Marshal.ReadIntPtr(info, IntPtr.Size);
                if (name == IntPtr.Zero || Marshal.ReadByte(name) == 0) return 0;
                // NOLOAD: only an object already loaded answers; nothing is
                // loaded a second time.
                IntPtr handle = dlopen(name, RtldLazy | RtldNoLoad);
                if (handle == IntPtr.Zero) return 0;
                IntPtr symbol = dlsym(handle, wanted);
                dlclose(handle);
                // dlsym also searches the object's dependencies: the object
                // must define the symbol itself.
                DlInfo where;
                if (symbol == IntPtr.Zero || dladdr(symbol, out where) == 0 || where.fileName == IntPtr.Zero) return 0;
                string path = Utf8String(name);
                if (path != Utf8String(where.fileName)) return 0;
                found = path;
                return 1;
            }

            static string Utf8String(IntPtr text)
            {
                int n = 0;
                while (Marshal.ReadByte(text, n) != 0) n++;
                byte[] bytes = new byte[n];
                Marshal.Copy(text, bytes, 0, n);
                return Encoding.UTF8.GetString(bytes);
            }
        }
    }
}
